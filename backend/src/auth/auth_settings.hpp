// What accounts and callers are checked against: the settings of auth/, which the server's
// Settings (config.hpp) composes and parses.
#pragma once

#include <cstdint>
#include <string>

namespace kelto {

// The key the room page carries; a deployment that changes it sets the same value here.
inline constexpr const char* kDefaultPublishableKey = "sb_publishable_keltodovi_local_default_key0001";

struct AuthSettings {
  std::string publishable_key = kDefaultPublishableKey;
  // Empty until start-up: then taken from the setting or from the secret file beside the
  // data file (generated on first start). Never logged.
  std::string token_secret;
  std::int64_t token_lifetime_s = 3600;
  // A refresh token just rotated is accepted again for this long and yields the same session.
  std::int64_t refresh_reuse_window_s = 10;
};

}  // namespace kelto
