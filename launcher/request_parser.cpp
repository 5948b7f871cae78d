#include "request_parser.hpp"

namespace kd {

RequestParser::RequestParser(RequestHead& head) : head_(head) {
  for (std::string* text : {&head.method, &head.target, &head.range, &head.ifRange, &head.ifMatch, &head.ifNoneMatch}) {
    text->clear();
  }
  head.version = 11;
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  head_.method.assign(method.data(), method.size());
  head_.target.assign(target.data(), target.size());
  head_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(field name, string_view, string_view value, error_code&) {
  std::string* kept = nullptr;
  unsigned bit = 0;
  switch (name) {
    case field::range:
      kept = &head_.range;
      bit = 1;
      break;
    case field::if_range:
      kept = &head_.ifRange;
      bit = 2;
      break;
    case field::if_match:
      kept = &head_.ifMatch;
      bit = 4;
      break;
    case field::if_none_match:
      kept = &head_.ifNoneMatch;
      bit = 8;
      break;
    default:
      return;
  }
  if (seen_ & bit) return;
  seen_ |= bit;
  kept->assign(value.data(), value.size());
}

}  // namespace kd
