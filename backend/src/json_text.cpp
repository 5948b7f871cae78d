/*
 * Parses JSON text with Boost.JSON, keeps numbers that are not finite from getting through, and
 * repairs text that is not UTF-8. Request bodies are treated strictly: a non-finite number
 * anywhere in the tree turns the body into an error. Stored values are treated leniently: the same
 * numbers become null, and a text that fails to parse gets a second try with its bare non-finite
 * words rewritten. The functions share no state, and the tree walks recurse through arrays and
 * objects.
 */
#include "json_text.hpp"

#include <boost/json/parse.hpp>

#include <cmath>
#include <string>

namespace kelto {
namespace json = boost::json;

namespace {

// Replaces the words Boost.JSON wrote for non-finite doubles with null, outside strings.
std::string nonfinite_as_null(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out.push_back(c);
      // An escaped character is copied along with its backslash, so the quote in \" does not end
      // the string.
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    std::string_view rest = text.substr(i);
    // The minus sign has to go with its word: replacing only Infinity would leave -null, which
    // does not parse.
    std::size_t word = rest.starts_with("-Infinity")  ? 9
                       : rest.starts_with("Infinity") ? 8
                       : rest.starts_with("NaN")      ? 3
                                                      : 0;
    if (word == 0) {
      out.push_back(c);
      continue;
    }
    out += "null";
    // The loop's own ++i adds the last step: for -Infinity, i moves 8 here and 1 there, 9
    // characters in all.
    i += word - 1;
  }
  return out;
}

// Out-of-range numbers written as digits (1e400) parse to infinity: they become null too.
void null_nonfinite(json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      if (!std::isfinite(v.get_double())) v = nullptr;
      break;
    case json::kind::array:
      for (auto& e : v.get_array()) null_nonfinite(e);
      break;
    case json::kind::object:
      for (auto& kv : v.get_object()) null_nonfinite(kv.value());
      break;
    default:
      break;
  }
}
}  // namespace

bool has_only_finite_numbers(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!has_only_finite_numbers(e)) return false;
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (!has_only_finite_numbers(kv.value())) return false;
      return true;
    default:
      return true;
  }
}

Result<json::object> parse_json_object(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  // The object check also refuses valid JSON of another kind, such as [1] or "x"; past it,
  // get_object() below cannot fail.
  if (ec || !v.is_object())
    return ApiError{400, "PGRST102", "Empty or invalid json", "the body must be a JSON object", {}};
  if (!has_only_finite_numbers(v))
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
  // The rewrite runs only after a plain parse has failed, so text that is already valid JSON is
  // never altered.
  if (ec) v = json::parse(nonfinite_as_null(text), ec);
  if (ec) return std::nullopt;
  null_nonfinite(v);
  return v;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    // Length 0 marks a byte that cannot start a sequence: a continuation byte (0x80 to 0xBF), 0xC0
    // and 0xC1, or anything above 0xF4.
    std::size_t length = b < 0x80                 ? 1
                         : b >= 0xC2 && b <= 0xDF ? 2
                         : b >= 0xE0 && b <= 0xEF ? 3
                         : b >= 0xF0 && b <= 0xF4 ? 4
                                                  : 0;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    // A sequence cut short by the end of the text is invalid, and the loop below then reads
    // nothing past the end.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = byte(i + k);
      valid = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so the next is tried as a start of its own: E2 82 41 gives
      // U+FFFD twice and then the letter A.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace kelto
