// The crypto primitives against published known answers (FIPS 180 for the digests, RFC 4231
// and RFC 2202 for HMAC, RFC 4648 for base64). The same table runs against each platform's
// implementation: OpenSSL natively, CNG in the Windows build under Wine.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto.hpp"

namespace kelto {
namespace {

std::string hex(std::string_view raw) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(Crypto, DigestsAndMacsGiveThePublishedAnswers) {
  const std::string long_key(131, '\xaa');
  const std::string jefe_data = "what do ya want for nothing?";
  struct Case {
    const char* name;
    std::string (*run)(const std::string& key, const std::string& data);
    std::string key, data, want;
  } cases[] = {
      {"sha256 of nothing", [](auto&, auto& d) { return crypto::sha256(d); }, "", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256 of abc", [](auto&, auto& d) { return crypto::sha256(d); }, "", "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256 across two blocks", [](auto&, auto& d) { return crypto::sha256(d); }, "",
       "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha1 of abc", [](auto&, auto& d) { return crypto::sha1(d); }, "", "abc",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"hmac-sha256 with a short key", [](auto& k, auto& d) { return crypto::hmac_sha256(k, d); }, "Jefe", jefe_data,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"hmac-sha256 with a key longer than a block", [](auto& k, auto& d) { return crypto::hmac_sha256(k, d); },
       long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"hmac-sha256 with an empty key", [](auto& k, auto& d) { return crypto::hmac_sha256(k, d); }, "", "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"hmac-sha1", [](auto& k, auto& d) { return crypto::hmac_sha1(k, d); }, "Jefe", jefe_data,
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.run(c.key, c.data)), c.want) << c.name;
  EXPECT_EQ(crypto::sha256_hex("abc"), cases[1].want);
}

TEST(Crypto, Base64EncodesEveryTailLength) {
  struct Case {
    const char *raw, *standard, *url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::base64_encode(c.raw), c.standard) << c.raw;
    EXPECT_EQ(crypto::base64url_encode(c.raw), c.url) << c.raw;
  }
}

TEST(Crypto, RandomnessHasTheAskedLengthAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string bytes = crypto::random_bytes(16);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_TRUE(seen.insert(bytes).second);
  }
  EXPECT_TRUE(crypto::random_bytes(0).empty());
  std::string uuid = crypto::random_uuid();
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4') << uuid;
}

TEST(Crypto, EqualConstantTimeComparesWholeStrings) {
  EXPECT_TRUE(crypto::equal_constant_time("secret", "secret"));
  EXPECT_TRUE(crypto::equal_constant_time("", ""));
  EXPECT_FALSE(crypto::equal_constant_time("secret", "secreT"));
  EXPECT_FALSE(crypto::equal_constant_time("secret", "secret2"));
  EXPECT_FALSE(crypto::equal_constant_time(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace kelto
