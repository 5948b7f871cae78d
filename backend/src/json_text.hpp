// JSON text in and out of the server: request bodies, and values the server stored itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api_error.hpp"

namespace kelto {

// A request body that must be one JSON object. Refused with 400: text that is not JSON or not
// an object (PGRST102), and numbers beyond a double's range such as 1e400 (22003), which
// would read as infinity and could never be written out again as JSON.
Result<boost::json::object> parse_json_object(std::string_view text);

// False when a number anywhere in the value is beyond a double's range (1e400 reads as
// infinity, which no JSON text can carry on to anyone).
bool has_only_finite_numbers(const boost::json::value& v);

// JSON the server stored. Values written before out-of-range numbers were refused may hold
// the bare words Infinity, -Infinity or NaN, or digits beyond a double (1e400); those read as
// null, so the rest of the value
// survives. Nothing when the text is not JSON even so.
std::optional<boost::json::value> parse_stored_json(std::string_view text);

// Text for a JSON string the server writes: valid UTF-8 stays as it is, every byte that is not
// part of a valid sequence becomes U+FFFD. Error messages quote what a client sent, and JSON
// text must be UTF-8.
std::string valid_utf8(std::string_view text);

}  // namespace kelto
