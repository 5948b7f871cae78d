// Access-token signing and verification, including the tampered and expired cases.
#include <gtest/gtest.h>

#include <array>

#include "auth/caller.hpp"
#include "auth/jwt.hpp"
#include "crypto.hpp"
#include "wall_clock.hpp"

namespace kelto {
namespace {
const std::string kSecret = "0123456789abcdef0123456789abcdef-test";
constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kMalformed = "malformed token";
constexpr const char* kWrongAlgorithm = "unsupported signing algorithm";
constexpr const char* kBadSignature = "invalid signature";

Claims sample() {
  Claims c;
  c.sub = "3f1c3c3e-7d7a-4b8e-9a51-2f0c9d4b1a77";
  c.role = "authenticated";
  c.session_id = "b3d1d5c2-0000-4000-8000-000000000001";
  c.iat = kNow;
  c.exp = kNow + 3600;
  return c;
}

std::array<std::string, 3> parts_of(const std::string& token) {
  auto a = token.find('.'), b = token.find('.', a + 1);
  return {token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

std::string with_part(const std::string& token, int index, const std::string& replacement) {
  auto parts = parts_of(token);
  parts[static_cast<std::size_t>(index)] = replacement;
  return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string resigned(const std::string& header_json, const std::string& payload_json, const std::string& secret) {
  std::string input = crypto::base64url_encode(header_json) + "." + crypto::base64url_encode(payload_json);
  return input + "." + crypto::base64url_encode(crypto::hmac_sha256(secret, input));
}

TEST(AccessToken, RoundTripKeepsEveryClaim) {
  Result<Claims> check = verify_access_token(sign_access_token(sample(), kSecret), kSecret, kNow);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->sub, sample().sub);
  EXPECT_EQ(check->role, "authenticated");
  EXPECT_EQ(check->session_id, sample().session_id);
  EXPECT_TRUE(check->is_anonymous);
  EXPECT_EQ(check->exp, kNow + 3600);
  EXPECT_EQ(check->iat, kNow);
}

TEST(AccessToken, SigningIsDeterministicSoARepeatedSessionIsIdentical) {
  EXPECT_EQ(sign_access_token(sample(), kSecret), sign_access_token(sample(), kSecret));
}

TEST(AccessToken, ExpiresAtExpTime) {
  std::string token = sign_access_token(sample(), kSecret);
  EXPECT_TRUE(verify_access_token(token, kSecret, kNow + 3599));
  auto expired = verify_access_token(token, kSecret, kNow + 3600);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, "PGRST303");
}

// The same signature bytes spelt another way: the last character's unused low bits set.
std::string with_noncanonical_signature(std::string token) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  char& last = token.back();
  last = kAlphabet[kAlphabet.find(last) ^ 1];
  return token;
}

TEST(AccessToken, RefusesTamperedOrForeignTokens) {
  std::string token = sign_access_token(sample(), kSecret);
  Claims other = sample();
  other.sub = "00000000-0000-4000-8000-000000000000";
  std::string other_payload = parts_of(sign_access_token(other, kSecret))[1];
  struct Case {
    const char* name;
    std::string token;
    const char* expected;  // the refusal's message
  } cases[] = {
      {"other secret", sign_access_token(sample(), "another-secret-another-secret-xx"), kBadSignature},
      {"payload swapped", with_part(token, 1, other_payload), kBadSignature},
      {"signature cut", with_part(token, 2, ""), kBadSignature},
      {"signature not canonical base64url", with_noncanonical_signature(token), kMalformed},
      {"alg none",
       resigned(R"({"alg":"none"})", R"({"sub":"x","role":"authenticated","exp":1900000000,"iat":1})", kSecret),
       kWrongAlgorithm},
      {"alg HS512",
       resigned(R"({"alg":"HS512"})", R"({"sub":"x","role":"authenticated","exp":1900000000,"iat":1})", kSecret),
       kWrongAlgorithm},
      {"two parts", token.substr(0, token.rfind('.')), kMalformed},
      {"four parts", token + ".x", kMalformed},
      {"not base64url", "e30*.e30.e30", kMalformed},
      {"header not JSON", with_part(token, 0, crypto::base64url_encode("nope")), kMalformed},
      {"empty", "", kMalformed},
      {"no sub", resigned(R"({"alg":"HS256"})", R"({"role":"authenticated","exp":1900000000,"iat":1})", kSecret),
       kMalformed},
      {"exp as text", resigned(R"({"alg":"HS256"})", R"({"sub":"x","role":"a","exp":"1900000000","iat":1})", kSecret),
       kMalformed},
      {"oversized", std::string(5000, 'a') + ".b.c", kMalformed},
  };
  for (const auto& c : cases) {
    auto check = verify_access_token(c.token, kSecret, kNow);
    ASSERT_FALSE(check) << c.name;
    EXPECT_EQ(check.error().status, 401u) << c.name;
    EXPECT_EQ(check.error().code, "PGRST301") << c.name;
    EXPECT_EQ(check.error().message, c.expected) << c.name;
  }
}

TEST(AccessToken, OnlyThreePartTokensLookLikeJwts) {
  EXPECT_TRUE(looks_like_jwt("a.b.c"));
  EXPECT_FALSE(looks_like_jwt("sb_publishable_keltodovi_local_default_key0001"));
  EXPECT_FALSE(looks_like_jwt("a.b"));
  EXPECT_FALSE(looks_like_jwt("a.b.c.d"));
}

// Every way in (a bearer, a channel join's access_token) names its caller with caller_of.
TEST(Caller, NobodyForNoCredentialOrTheKeyAUserForOurTokenAndA401ForAnythingElse) {
  AuthSettings settings;
  settings.token_secret = kSecret;
  Claims user = sample();
  user.iat = unix_seconds_now();
  user.exp = user.iat + 3600;
  Claims expired = user;
  expired.exp = user.iat - 10;
  Claims service = user;
  service.role = "service_role";
  std::string near_key = settings.publishable_key;
  near_key.back() = near_key.back() == '1' ? '2' : '1';
  struct Case {
    const char* name;
    std::string credential;
    std::string user;  // "" for nobody
    const char* code;  // of the refusal, or nullptr
  } cases[] = {
      {"no credential", "", "", nullptr},
      {"the publishable key", settings.publishable_key, "", nullptr},
      {"a token of ours", sign_access_token(user, kSecret), user.sub, nullptr},
      {"a key one character off", near_key, "", "PGRST301"},
      {"a bearer that is not a token", "not-a-token", "", "PGRST301"},
      {"an expired token", sign_access_token(expired, kSecret), "", "PGRST303"},
      {"a token of another role", sign_access_token(service, kSecret), "", "PGRST301"},
      {"a token of another secret", sign_access_token(user, "another-secret"), "", "PGRST301"},
  };
  for (const auto& c : cases) {
    auto caller = caller_of(c.credential, settings);
    if (c.code) {
      ASSERT_FALSE(caller) << c.name;
      EXPECT_EQ(caller.error().status, 401u) << c.name;
      EXPECT_EQ(caller.error().code, c.code) << c.name;
    } else {
      ASSERT_TRUE(caller) << c.name;
      EXPECT_EQ(*caller, c.user) << c.name;
    }
  }
}

TEST(Base64Url, RoundTripsEveryLengthAndRefusesForeignCharacters) {
  std::string raw;
  for (int n = 0; n < 10; ++n) {
    std::string bytes = crypto::random_bytes(static_cast<std::size_t>(n));
    ASSERT_TRUE(crypto::base64url_decode(crypto::base64url_encode(bytes), raw));
    EXPECT_EQ(raw, bytes);
  }
  EXPECT_FALSE(crypto::base64url_decode("ab+/", raw));
  EXPECT_FALSE(crypto::base64url_decode("abcde", raw));
  EXPECT_TRUE(crypto::base64url_decode("QQ", raw));
  EXPECT_FALSE(crypto::base64url_decode("QR", raw)) << "unused bits set";
  EXPECT_TRUE(crypto::base64url_decode("QUE", raw));
  EXPECT_FALSE(crypto::base64url_decode("QUF", raw)) << "unused bits set";
  EXPECT_FALSE(crypto::base64url_decode("QQ==", raw)) << "padding";
}

}  // namespace
}  // namespace kelto
