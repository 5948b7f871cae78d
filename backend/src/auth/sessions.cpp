// Sign-up and refresh against the users, profiles and refresh_tokens tables.
#include "auth/sessions.hpp"

#include <boost/json.hpp>

#include <ctime>

#include "auth/crypto.hpp"
#include "auth/jwt.hpp"

namespace kelto {
namespace json = boost::json;

std::string iso_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

TokenPair Accounts::make_session(const std::string& user_id, const std::string& created_at,
                                 const std::string& session_id, const std::string& refresh_token,
                                 std::int64_t issued_at) const {
  Claims c;
  c.sub = user_id;
  c.role = "authenticated";
  c.session_id = session_id;
  c.is_anonymous = true;
  c.iat = issued_at;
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

std::string Accounts::successor_of(const std::string& refresh_token) const {
  return crypto::base64url_encode(
      crypto::hmac_sha256(settings_.token_secret, "refresh-rotation:" + refresh_token).substr(0, 24));
}

TokenPair Accounts::sign_up_anonymous(std::int64_t now) {
  std::string user_id = crypto::random_uuid();
  std::string session_id = crypto::random_uuid();
  std::string refresh = crypto::random_token(24);
  std::string created = iso_time(now);
  db_.with([&](db::Connection& c) {
    db::Transaction tx(c);
    c.prepare("INSERT INTO users (id, created_at) VALUES (?1, ?2)").bind(1, user_id).bind(2, created).run();
    // A new account starts with a full earning allowance, so the bonuses of a first visit fit.
    c.prepare(
         "INSERT INTO profiles (id, coins, gems, settings, earn_allowance_milli, earn_updated_ms) "
         "VALUES (?1, ?2, 0, '{}', ?3, ?4)")
        .bind(1, user_id)
        .bind(2, kStartCoins)
        .bind(3, kEarnAllowanceCap * 1000)
        .bind(4, now * 1000)
        .run();
    c.prepare("INSERT INTO refresh_tokens (token_hash, user_id, session_id, issued_at) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, crypto::sha256_hex(refresh))
        .bind(2, user_id)
        .bind(3, session_id)
        .bind(4, now)
        .run();
    tx.commit();
  });
  return make_session(user_id, created, session_id, refresh, now);
}

namespace {
// After this long a rotated token is forgotten: its reuse is then only an unknown token.
constexpr std::int64_t kRotatedTokenMemorySeconds = 30 * 24 * 3600;
const ApiError kNotFound{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", {}, {}};
const ApiError kAlreadyUsed{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", {}, {}};
}  // namespace

Result<TokenPair> Accounts::refresh(const std::string& refresh_token, std::int64_t now) {
  std::string successor = successor_of(refresh_token);
  std::string successor_hash = crypto::sha256_hex(successor);
  return db_.with([&](db::Connection& c) -> Result<TokenPair> {
    db::Transaction tx(c);
    auto row = c.prepare(
        "SELECT t.user_id, t.session_id, t.revoked_at, t.replaced_by, u.created_at "
        "FROM refresh_tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?1");
    row.bind(1, crypto::sha256_hex(refresh_token));
    if (!row.step()) return kNotFound;
    std::string user_id = row.text(0), session_id = row.text(1), created = row.text(4);
    if (!row.is_null(2)) {
      std::int64_t revoked_at = row.integer(2);
      bool in_window = now - revoked_at <= settings_.refresh_reuse_window_s;
      if (!in_window || row.is_null(3) || row.text(3) != successor_hash) {
        // A rotated token used again after its window: whoever holds it, the user or a thief,
        // may hold its successors too. Every token of the sign-in goes; the user signs in anew.
        c.prepare("DELETE FROM refresh_tokens WHERE session_id = ?1").bind(1, session_id).run();
        tx.commit();
        return kAlreadyUsed;
      }
      auto next = c.prepare("SELECT issued_at FROM refresh_tokens WHERE token_hash = ?1");
      next.bind(1, successor_hash);
      if (!next.step()) return kAlreadyUsed;
      return make_session(user_id, created, session_id, successor, next.integer(0));
    }
    c.prepare("UPDATE refresh_tokens SET revoked_at = ?1, replaced_by = ?2 WHERE token_hash = ?3")
        .bind(1, now)
        .bind(2, successor_hash)
        .bind(3, crypto::sha256_hex(refresh_token))
        .run();
    c.prepare("INSERT INTO refresh_tokens (token_hash, user_id, session_id, issued_at) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, successor_hash)
        .bind(2, user_id)
        .bind(3, session_id)
        .bind(4, now)
        .run();
    // Rotated tokens are remembered so that a reuse is recognised, for a bounded time.
    c.prepare("DELETE FROM refresh_tokens WHERE session_id = ?1 AND revoked_at < ?2")
        .bind(1, session_id)
        .bind(2, now - kRotatedTokenMemorySeconds)
        .run();
    tx.commit();
    return make_session(user_id, created, session_id, successor, now);
  });
}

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
