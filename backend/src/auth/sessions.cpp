// Sign-up and refresh: tokens and their hashes here, the rows in the store.
#include "auth/sessions.hpp"

#include <boost/json.hpp>

#include "auth/jwt.hpp"
#include "crypto.hpp"
#include "wall_clock.hpp"

namespace kelto {
namespace json = boost::json;

TokenPair Accounts::make_session(const std::string& user_id, const std::string& created_at,
                                 const std::string& session_id, const std::string& refresh_token,
                                 std::int64_t issued_at) const {
  Claims c;
  c.sub = user_id;
  c.role = "authenticated";
  c.session_id = session_id;
  c.is_anonymous = true;
  c.iat = issued_at;
  // Expiry counts from issued_at, not from the current time, so the same inputs give the same
  // claims whenever this runs.
  c.exp = issued_at + settings_.token_lifetime_s;
  TokenPair s;
  s.access_token = sign_access_token(c, settings_.token_secret);
  s.refresh_token = refresh_token;
  s.expires_in = settings_.token_lifetime_s;
  s.expires_at = c.exp;
  s.user_id = user_id;
  s.user_created_at = created_at;
  return s;
}

// Deterministic: the same old token and secret give the same successor, so its plain text need not
// be stored. The prefix keeps these hashes apart from the token signatures made with the same
// secret. Of the 32 hash bytes 24 are kept, giving 32 characters, as long as a refresh token from
// sign-up.
std::string Accounts::successor_of(const std::string& refresh_token) const {
  return crypto::base64url_encode(
      crypto::hmac_sha256(settings_.token_secret, "refresh-rotation:" + refresh_token).substr(0, 24));
}

TokenPair Accounts::sign_up_anonymous(std::int64_t now) {
  std::string user_id = crypto::random_uuid();
  std::string session_id = crypto::random_uuid();
  std::string refresh = crypto::random_token(24);
  // The store gets only the hash; the plain refresh token leaves in the returned pair alone. If
  // this throws, no tokens are handed out.
  db_.create_account({user_id, session_id, crypto::sha256_hex(refresh), now});
  return make_session(user_id, iso_time(now), session_id, refresh, now);
}

namespace {
const ApiError kNotFound{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", {}, {}};
const ApiError kAlreadyUsed{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", {}, {}};
}  // namespace

Result<TokenPair> Accounts::refresh(const std::string& refresh_token, std::int64_t now) {
  using Outcome = db::RefreshRotation::Outcome;
  // Derived before the outcome is known, so that the store receives the old and the new hash in a
  // single call.
  std::string successor = successor_of(refresh_token);
  db::RefreshRotation r = db_.rotate_refresh_token(crypto::sha256_hex(refresh_token), crypto::sha256_hex(successor),
                                                   now, settings_.refresh_reuse_window_s);
  switch (r.outcome) {
    case Outcome::not_found:
      return kNotFound;
    case Outcome::already_used:
      return kAlreadyUsed;
    // Both outcomes hand out the same successor. A client that lost the first answer can therefore
    // repeat its request and end up with the same refresh token.
    case Outcome::rotated:
    case Outcome::repeated:
      break;
  }
  // Uses the issue time reported by the store instead of now, so a repeated refresh does not by
  // itself move the access token's expiry.
  return make_session(r.user_id, r.user_created_at, r.session_id, successor, r.issued_at);
}

// Builds the answer from the pair alone, without asking the store. The account fields are fixed
// for anonymous users, and the update and last sign-in times repeat the creation time, even after
// a refresh.
std::string session_json(const TokenPair& s) {
  json::object user;
  user["id"] = s.user_id;
  user["aud"] = "authenticated";
  user["role"] = "authenticated";
  user["email"] = "";
  user["phone"] = "";
  user["is_anonymous"] = true;
  user["app_metadata"] = json::object{{"provider", "anonymous"}, {"providers", json::array{"anonymous"}}};
  user["user_metadata"] = json::object{};
  user["identities"] = json::array{};
  user["created_at"] = s.user_created_at;
  user["updated_at"] = s.user_created_at;
  user["last_sign_in_at"] = s.user_created_at;
  json::object o;
  o["access_token"] = s.access_token;
  o["token_type"] = "bearer";
  o["expires_in"] = s.expires_in;
  o["expires_at"] = s.expires_at;
  o["refresh_token"] = s.refresh_token;
  o["user"] = std::move(user);
  return json::serialize(o);
}

}  // namespace kelto
