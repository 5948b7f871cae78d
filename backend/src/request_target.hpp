// The request target and the bearer token, read the same way by every route: the auth,
// table and procedure routes, the WebSocket upgrade and the HTTP broadcast fallback.
// Pure functions over bytes, so each can be called on anything a client sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"

namespace kelto {

struct QueryParam {
  std::string key;
  std::string value;  // "" when the parameter has no '='
};
using QueryParams = std::vector<QueryParam>;

struct RequestTarget {
  std::string path;    // percent-decoded
  QueryParams params;  // in order, percent-decoded, '+' read as a space

  // The value of the first parameter called `name`.
  std::optional<std::string_view> param(std::string_view name) const;
};

// An origin-form target ("/path?query"). A broken percent escape or a character a URL
// cannot hold is a 400 (PGRST100).
Result<RequestTarget> parse_request_target(std::string_view target);
// The query part alone, without the '?'.
Result<QueryParams> parse_query_string(std::string_view query);

// The token of an `Authorization: Bearer <token>` header (the scheme in any case), or "".
std::string_view bearer_token(std::string_view authorization);
// `s` without the spaces and tabs around it, as HTTP writes the items of a header's list.
std::string_view trim_blanks(std::string_view s);

}  // namespace kelto
