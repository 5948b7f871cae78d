#include "request_parser.hpp"

#include <boost/beast/core/string.hpp>

namespace kd {

RequestParser::RequestParser(RequestHead& head) : head_(head) {
  for (std::string* text : {&head.method, &head.target, &head.range, &head.if_range, &head.if_match,
                            &head.if_none_match, &head.origin, &head.launcher_token, &head.host}) {
    text->clear();
  }
  head.has_origin = false;
  head.version = 11;
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  head_.method.assign(method.data(), method.size());
  head_.target.assign(target.data(), target.size());
  head_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(field name, string_view name_string, string_view value, error_code&) {
  std::string* kept = nullptr;
  unsigned bit = 0;
  switch (name) {
    case field::range:
      kept = &head_.range;
      bit = 1;
      break;
    case field::if_range:
      kept = &head_.if_range;
      bit = 2;
      break;
    case field::if_match:
      kept = &head_.if_match;
      bit = 4;
      break;
    case field::if_none_match:
      kept = &head_.if_none_match;
      bit = 8;
      break;
    case field::origin:
      kept = &head_.origin;
      head_.has_origin = true;
      bit = 16;
      break;
    case field::host:
      kept = &head_.host;
      bit = 64;
      break;
    case field::unknown:
      if (!boost::beast::iequals(name_string, "X-Kelto-Token")) return;
      kept = &head_.launcher_token;
      bit = 32;
      break;
    default:
      return;
  }
  if (seen_ & bit) return;
  seen_ |= bit;
  kept->assign(value.data(), value.size());
}

}  // namespace kd
