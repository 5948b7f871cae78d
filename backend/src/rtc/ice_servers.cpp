// See ice_servers.hpp.
#include "rtc/ice_servers.hpp"

#include "crypto.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace kelto::rtc {

std::string ice_servers_json(const IceSettings& settings, std::string_view user, std::int64_t now) {
  boost::json::array servers;
  // Without URLs the array stays empty and the result is "[]", even if a secret is set.
  if (!settings.urls.empty()) {
    boost::json::object server;
    boost::json::array urls;
    for (const std::string& url : settings.urls) urls.emplace_back(url);
    server["urls"] = std::move(urls);
    if (!settings.secret.empty()) {
      // At now = 1800000000 with a lifetime of 3600 and the user "u1", the name is
      // "1800003600:u1".
      std::string username = std::to_string(now + settings.credential_ttl_s);
      username += ':';
      username += user;
      // The signature has to be computed before the next line moves `username` away.
      server["credential"] = crypto::base64_encode(crypto::hmac_sha1(settings.secret, username));
      server["username"] = std::move(username);
    }
    servers.push_back(std::move(server));
  }
  return boost::json::serialize(servers);
}

}  // namespace kelto::rtc
