// JSON text in and out of the server: request bodies, and values the server stored itself.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api_error.hpp"

namespace kelto {

// A request body that must be one JSON object. Refused with 400: text that is not JSON or not
// an object (PGRST102), and numbers beyond a double's range such as 1e400 (22003), which
// would read as infinity and could never be written out again as JSON.
Result<boost::json::object> parse_json_object(std::string_view text);

// JSON the server stored. Values written before out-of-range numbers were refused may hold
// the bare words Infinity, -Infinity or NaN; those read as null, so the rest of the value
// survives. Nothing when the text is not JSON even so.
std::optional<boost::json::value> parse_stored_json(std::string_view text);

}  // namespace kelto
