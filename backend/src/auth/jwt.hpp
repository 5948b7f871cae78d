// HS256 access tokens: signing and verification. The signature of verify_access_token is
// relied on by the realtime module (it checks the token in a channel join); keep it stable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

struct Claims {
  std::string sub;   // user id
  std::string role;  // "authenticated"
  std::string session_id;
  bool is_anonymous = true;
  std::int64_t exp = 0;  // unix seconds
  std::int64_t iat = 0;
};

enum class TokenError { none, malformed, wrong_algorithm, bad_signature, expired };

struct TokenCheck {
  std::optional<Claims> claims;  // set exactly when error == none
  TokenError error = TokenError::none;
  explicit operator bool() const { return error == TokenError::none; }
};

// Header {"alg":"HS256","typ":"JWT"}; claims sub, role, aud "authenticated", exp, iat,
// is_anonymous, session_id.
std::string sign_access_token(const Claims& claims, std::string_view secret);

// Checks shape, algorithm (only HS256), signature and expiry (exp must be after now).
TokenCheck verify_access_token(std::string_view token, std::string_view secret, std::int64_t now);

// True when the text has the three-part shape of a JWT (so a bearer that is not one, such as
// the publishable key, is treated as "no user").
bool looks_like_jwt(std::string_view token);

const char* describe(TokenError error);

}  // namespace kelto
