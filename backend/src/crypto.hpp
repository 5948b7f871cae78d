// The primitives tokens and identifiers are made of: SHA-256 and SHA-1, HMAC over both, secure
// randomness, base64 and a constant-time comparison. The digests, MACs and randomness come
// from the platform (crypto_openssl.cpp on Linux, crypto_windows.cpp on Windows: CNG); the
// rest is the same code everywhere.
#pragma once

#include <string>
#include <string_view>

namespace kelto::crypto {

// Platform parts.
std::string sha256(std::string_view data);                             // 32 raw bytes
std::string sha1(std::string_view data);                               // 20 raw bytes
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string hmac_sha1(std::string_view key, std::string_view data);    // 20 raw bytes
std::string random_bytes(std::size_t n);                               // throws std::runtime_error if the RNG fails

std::string sha256_hex(std::string_view data);
std::string random_token(std::size_t bytes);  // base64url of n random bytes
std::string random_uuid();                    // version 4, lower-case

std::string base64url_encode(std::string_view raw);
std::string base64_encode(std::string_view raw);  // the standard alphabet, padded
// Canonical unpadded base64url only: false on characters outside the alphabet, an impossible
// length or unused trailing bits that are not zero.
bool base64url_decode(std::string_view text, std::string& out);

bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace kelto::crypto
