#include "json_text.hpp"

#include <boost/json/parse.hpp>

#include <cmath>
#include <string>

namespace kelto {
namespace json = boost::json;

namespace {
bool all_finite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!all_finite(e)) return false;
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (!all_finite(kv.value())) return false;
      return true;
    default:
      return true;
  }
}

// Replaces the words Boost.JSON wrote for non-finite doubles with null, outside strings.
std::string nonfinite_as_null(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    std::string_view rest = text.substr(i);
    std::size_t word = rest.starts_with("-Infinity")  ? 9
                       : rest.starts_with("Infinity") ? 8
                       : rest.starts_with("NaN")      ? 3
                                                      : 0;
    if (word == 0) {
      out.push_back(c);
      continue;
    }
    out += "null";
    i += word - 1;
  }
  return out;
}
}  // namespace

Result<json::object> parse_json_object(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object())
    return ApiError{400, "PGRST102", "Empty or invalid json", "the body must be a JSON object", {}};
  if (!all_finite(v))
    return ApiError{400,
                    "22003",
                    "numeric value out of range",
                    "a number in the body is beyond the range of a double (such as 1e400)",
                    {}};
  return std::move(v.get_object());
}

std::optional<json::value> parse_stored_json(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (!ec) return v;
  v = json::parse(nonfinite_as_null(text), ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace kelto
