// Anonymous accounts and their sessions: sign-up (user, profile and first refresh token in
// one transaction) and refresh-token rotation with a short reuse window. Refresh tokens are kept
// only as SHA-256 hashes; a rotated token's successor is derived from it with the signing
// secret, so a reuse inside the window rebuilds exactly the same new session; a reuse after
// the window revokes every refresh token of that sign-in (its family).
#pragma once

#include <cstdint>
#include <string>

#include "api_error.hpp"
#include "auth/auth_settings.hpp"
#include "db/storage.hpp"

namespace kelto {

// What a sign-in or a refresh hands out: the access and refresh token with the user they
// belong to (the client calls this its session).
struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  std::int64_t expires_at = 0;
  std::string user_id;
  std::string user_created_at;  // ISO 8601
};

class Accounts {
 public:
  Accounts(db::Storage& db, const AuthSettings& settings) : db_(db), settings_(settings) {}
  TokenPair sign_up_anonymous(std::int64_t now);  // throws db::DbError
  // Refusals are 400s whose code is the auth service's error_code (refresh_token_not_found,
  // refresh_token_already_used). Throws db::DbError.
  Result<TokenPair> refresh(const std::string& refresh_token, std::int64_t now);

 private:
  TokenPair make_session(const std::string& user_id, const std::string& created_at, const std::string& session_id,
                         const std::string& refresh_token, std::int64_t issued_at) const;
  std::string successor_of(const std::string& refresh_token) const;

  db::Storage& db_;
  const AuthSettings& settings_;
};

std::string session_json(const TokenPair& s);

}  // namespace kelto
