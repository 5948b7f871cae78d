// HS256 access tokens: signing and verification. The REST routes and the realtime channel
// join both check tokens with verify_access_token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api_error.hpp"

namespace kelto {

struct Claims {
  std::string sub;   // user id
  std::string role;  // "authenticated"
  std::string session_id;
  bool is_anonymous = true;
  std::int64_t exp = 0;  // unix seconds
  std::int64_t iat = 0;
};

// Header {"alg":"HS256","typ":"JWT"}; claims sub, role, aud "authenticated", exp, iat,
// is_anonymous, session_id.
std::string sign_access_token(const Claims& claims, std::string_view secret);

// Checks shape, algorithm (only HS256), signature and expiry (exp must be after now). A
// refusal is a 401: PGRST303 "JWT expired" for an expired token, otherwise PGRST301 with
// "malformed token", "unsupported signing algorithm" or "invalid signature".
Result<Claims> verify_access_token(std::string_view token, std::string_view secret, std::int64_t now);

// True when the text has the three-part shape of a JWT: the first check a token passes.
bool looks_like_jwt(std::string_view token);

}  // namespace kelto
