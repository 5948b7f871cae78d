/*
 * Maps a credential to a user id: the cases that need no token check come first, and whatever is
 * left must verify as an access token at the current time.
 */
#include "auth/caller.hpp"

#include "auth/jwt.hpp"
#include "crypto.hpp"
#include "wall_clock.hpp"

namespace kelto {

bool is_publishable_key(std::string_view text, const AuthSettings& settings) {
  return crypto::equal_constant_time(text, settings.publishable_key);
}

Result<std::string> caller_of(std::string_view credential, const AuthSettings& settings) {
  if (credential.empty() || is_publishable_key(credential, settings)) return std::string();
  Result<Claims> claims = verify_access_token(credential, settings.token_secret, unix_seconds_now());
  if (!claims) return claims.error();
  // A token can verify and still be refused for its role.
  if (claims->role != "authenticated")
    return ApiError{401, "PGRST301", "the token's role is not accepted here", {}, {}};
  return std::move(claims->sub);
}

}  // namespace kelto
