// Where a Redis server is: parsed from a URL redis://[[user]:password@]host[:port][/db].
// The password is a secret: it is never part of what describe() returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api_error.hpp"

namespace kelto::redis {

struct Endpoint {
  std::string host;
  std::string port = "6379";
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  int database = 0;
};

// The endpoint, or why the URL names none (400 invalid_redis_url).
Result<Endpoint> parse_url(std::string_view url);

// host:port/db, for log lines.
std::string describe(const Endpoint& endpoint);

}  // namespace kelto::redis
