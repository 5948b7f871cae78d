// HS256 JWT signing and verification with Boost.JSON and OpenSSL HMAC.
#include "auth/jwt.hpp"

#include <boost/json.hpp>

#include "crypto.hpp"

namespace kelto {
namespace json = boost::json;

namespace {
// Encoded once, on first use; the initialisation of a local static is thread-safe.
const std::string& encoded_header() {
  static const std::string h = crypto::base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  return h;
}

// Gives nullopt for bad base64url, for invalid JSON and for JSON that is not an object, so callers
// have one failure to handle.
std::optional<json::object> decode_object(std::string_view part) {
  std::string raw;
  if (!crypto::base64url_decode(part, raw)) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(raw, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// Accepts only whole numbers that fit a signed 64-bit integer. A value written as 1e9 is parsed as
// a double and counts as missing.
std::optional<std::int64_t> int_claim(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->value().is_int64()) return it->value().as_int64();
  if (it->value().is_uint64() && it->value().as_uint64() <= INT64_MAX)
    return static_cast<std::int64_t>(it->value().as_uint64());
  return std::nullopt;
}

std::optional<std::string> string_claim(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return std::nullopt;
  return std::string(it->value().as_string());
}
}  // namespace

std::string sign_access_token(const Claims& c, std::string_view secret) {
  json::object payload;
  payload["aud"] = "authenticated";
  payload["exp"] = c.exp;
  payload["iat"] = c.iat;
  payload["sub"] = c.sub;
  payload["role"] = c.role;
  payload["is_anonymous"] = c.is_anonymous;
  payload["session_id"] = c.session_id;
  // The signature covers the encoded text, including the dot between header and payload, so
  // verification must hash the same span.
  std::string signing_input = encoded_header() + "." + crypto::base64url_encode(json::serialize(payload));
  return signing_input + "." + crypto::base64url_encode(crypto::hmac_sha256(secret, signing_input));
}

// Counts dots only: exactly two are needed, and the parts may even be empty. "a.b.c" passes, "a.b"
// and "a.b.c.d" do not.
bool looks_like_jwt(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return false;
  auto second = token.find('.', first + 1);
  return second != std::string_view::npos && token.find('.', second + 1) == std::string_view::npos;
}

Result<Claims> verify_access_token(std::string_view token, std::string_view secret, std::int64_t now) {
  const ApiError malformed{401, "PGRST301", "malformed token", {}, {}};
  // The length limit comes before any decoding or hashing, so oversized input costs next to
  // nothing.
  if (token.size() > 4096 || !looks_like_jwt(token)) return malformed;
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  auto header = decode_object(token.substr(0, first));
  if (!header) return malformed;
  auto alg = string_claim(*header, "alg");
  if (!alg) return malformed;
  if (*alg != "HS256") return ApiError{401, "PGRST301", "unsupported signing algorithm", {}, {}};
  std::string signature;
  if (!crypto::base64url_decode(token.substr(second + 1), signature)) return malformed;
  // Hashes the text as received, without the second dot, instead of re-encoding the parsed JSON,
  // whose key order or spacing could differ.
  std::string expected = crypto::hmac_sha256(secret, token.substr(0, second));
  if (!crypto::equal_constant_time(signature, expected)) return ApiError{401, "PGRST301", "invalid signature", {}, {}};
  // Parsed only after the signature has matched. In "aa.bbb.c" the dots are at 2 and 6, so the
  // payload starts at 3 and is 3 characters long.
  auto payload = decode_object(token.substr(first + 1, second - first - 1));
  if (!payload) return malformed;
  Claims c;
  auto sub = string_claim(*payload, "sub");
  auto role = string_claim(*payload, "role");
  auto exp = int_claim(*payload, "exp");
  auto iat = int_claim(*payload, "iat");
  // These four claims are required. A missing session_id becomes empty, and a missing or
  // non-boolean is_anonymous keeps the default of true.
  if (!sub || sub->empty() || !role || !exp || !iat) return malformed;
  c.sub = std::move(*sub);
  c.role = std::move(*role);
  c.exp = *exp;
  c.iat = *iat;
  c.session_id = string_claim(*payload, "session_id").value_or("");
  if (auto it = payload->find("is_anonymous"); it != payload->end() && it->value().is_bool())
    c.is_anonymous = it->value().as_bool();
  // Checked last, so "JWT expired" is only said of a correctly signed, complete token. A token
  // with exp 1000 is accepted at 999 and refused at 1000.
  if (c.exp <= now) return ApiError{401, "PGRST303", "JWT expired", {}, {}};
  return c;
}

}  // namespace kelto
