// See endpoint.hpp.
#include "redis/endpoint.hpp"

#include <boost/url/parse.hpp>

#include <charconv>

namespace kelto::redis {

namespace {

// Succeeds only if the whole text is a number from `min` to `max`: "6379x" stops early and fails,
// as does empty text. `out` is written only on success.
bool parse_int(std::string_view text, int& out, int min, int max) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

Result<Endpoint> parse_url(std::string_view url) {
  auto refuse = [](std::string message) { return ApiError{400, "invalid_redis_url", std::move(message), {}, {}}; };
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "redis")
    return refuse("expected a URL redis://[[user]:password@]host[:port][/db]");
  const boost::urls::url_view& u = *parsed;
  Endpoint e;
  e.host = u.host_address();  // an IPv6 address without its brackets
  if (e.host.empty()) return refuse("the Redis URL has no host");
  int port = 0;
  // The number serves only the range check, since the endpoint keeps the port as text. Without a
  // port the default stays.
  if (u.has_port() && !parse_int(u.port(), port, 1, 65535))
    return refuse("the Redis URL's port must be a number from 1 to 65535");
  if (u.has_port()) e.port = u.port();
  if (u.has_userinfo()) {
    e.user = u.user();
    e.password = u.password();
  }
  // "/2" becomes "2" and selects database 2; an absent path or a bare "/" leaves 0, while "/2/" is
  // refused for its trailing slash.
  std::string_view db = u.encoded_path();
  if (db.starts_with('/')) db.remove_prefix(1);
  if (!db.empty() && !parse_int(db, e.database, 0, 1000000))
    return refuse("the Redis URL's path must be a database number");
  return e;
}

std::string describe(const Endpoint& endpoint) {
  // A colon in the host means IPv6, so the brackets go back on: "::1" gives "[::1]:6379/0".
  std::string host = endpoint.host.find(':') == std::string::npos ? endpoint.host : "[" + endpoint.host + "]";
  return host + ":" + endpoint.port + "/" + std::to_string(endpoint.database);
}

}  // namespace kelto::redis
