// Who is calling, read the same way by every way in: the table and procedure routes (the
// bearer of `Authorization`), the HTTP broadcast fallback (the same) and a channel join (its
// `access_token`).
#pragma once

#include <string>
#include <string_view>

#include "api_error.hpp"
#include "auth/auth_settings.hpp"

namespace kelto {

// True when `text` is the publishable key, compared in constant time.
bool is_publishable_key(std::string_view text, const AuthSettings& settings);

// The user behind `credential`: "" for nobody (no credential, or the publishable key, which a
// client without a session sends in its place), or the subject of a valid access token of
// ours for a signed-in user. Anything else is a 401 (PGRST301, or PGRST303 for an expired
// token): a credential that is neither the key nor one of our tokens is never read as nobody.
Result<std::string> caller_of(std::string_view credential, const AuthSettings& settings);

}  // namespace kelto
