// See endpoint.hpp.
#include "redis/endpoint.hpp"

#include "rest/query.hpp"

#include <charconv>

namespace kelto::redis {

namespace {

bool parse_int(std::string_view text, int& out, int min, int max) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<Endpoint> parse_url(std::string_view url, std::string& error) {
  constexpr std::string_view scheme = "redis://";
  if (!url.starts_with(scheme)) {
    error = "the Redis URL must start with redis://";
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  Endpoint e;
  std::string_view path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    auto password =
        colon == std::string_view::npos ? std::optional<std::string>("") : percent_decode(userinfo.substr(colon + 1));
    if (!user || !password) {
      error = "the Redis URL's user or password is not percent-encoded properly";
      return std::nullopt;
    }
    e.user = std::move(*user);
    e.password = std::move(*password);
  }
  std::string_view port;
  if (rest.starts_with('[')) {  // [IPv6]
    auto close = rest.find(']');
    if (close == std::string_view::npos) {
      error = "the Redis URL has an unclosed [ in its host";
      return std::nullopt;
    }
    e.host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      error = "the Redis URL has text after its host";
      return std::nullopt;
    }
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = rest.find(':');
    e.host = rest.substr(0, colon);
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  int port_number = 0;
  if (e.host.empty()) {
    error = "the Redis URL has no host";
    return std::nullopt;
  }
  if (!port.empty()) {
    if (!parse_int(port, port_number, 1, 65535)) {
      error = "the Redis URL's port must be a number from 1 to 65535";
      return std::nullopt;
    }
    e.port = std::string(port);
  }
  if (!path.empty() && !parse_int(path, e.database, 0, 1000000)) {
    error = "the Redis URL's path must be a database number";
    return std::nullopt;
  }
  return e;
}

std::string describe(const Endpoint& endpoint) {
  std::string host = endpoint.host.find(':') == std::string::npos ? endpoint.host : "[" + endpoint.host + "]";
  return host + ":" + endpoint.port + "/" + std::to_string(endpoint.database);
}

}  // namespace kelto::redis
