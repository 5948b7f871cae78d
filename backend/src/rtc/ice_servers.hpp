// The ICE servers a signed-in page uses for its voice calls: the configured STUN/TURN URLs and,
// with a secret shared with the TURN server, a TURN credential valid for a limited time. The
// TURN server (coturn with `use-auth-secret` and `static-auth-secret`) checks it without
// knowing the user: the user name is "<expiry unix time>:<user id>" and the password is the
// base64 HMAC-SHA1 of that name under the shared secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::rtc {

struct IceSettings {
  std::vector<std::string> urls;  // stun:, turn: and turns: URLs; none: no servers at all
  std::string secret;             // shared with the TURN server; empty: URLs without credentials
  std::int64_t credential_ttl_s = 3600;
};

// The RTCIceServer list as JSON: [] without URLs, else one entry with every URL (and the
// user name and credential when a secret is set) for `user` at unix time `now`.
std::string ice_servers_json(const IceSettings& settings, std::string_view user, std::int64_t now);

}  // namespace kelto::rtc
