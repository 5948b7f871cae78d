// The parts of crypto.hpp that are the same on every platform.
#include "crypto.hpp"

#include <algorithm>

namespace kelto::crypto {

namespace {
constexpr char kHex[] = "0123456789abcdef";
constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Whole groups of three bytes become four characters; a last group of one or two becomes two
// or three, then `pad` fills it to four when it is set.
std::string encode_base64(std::string_view raw, const char* alphabet, bool pad) {
  std::string out;
  out.reserve(4 * ((raw.size() + 2) / 3));
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, raw.size() - i);
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(raw[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n)
        out.push_back(alphabet[(v >> (18 - 6 * k)) & 63]);
      else if (pad)
        out.push_back('=');
    }
  }
  return out;
}
}  // namespace

std::string base64_encode(std::string_view raw) { return encode_base64(raw, kStandardAlphabet, true); }

std::string base64url_encode(std::string_view raw) { return encode_base64(raw, kUrlAlphabet, false); }

std::string sha256_hex(std::string_view data) {
  std::string out;
  out.reserve(64);
  for (unsigned char c : sha256(data)) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string random_token(std::size_t bytes) { return base64url_encode(random_bytes(bytes)); }

std::string random_uuid() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto c = static_cast<unsigned char>(b[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

namespace {
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

bool base64url_decode(std::string_view text, std::string& out) {
  if (text.size() % 4 == 1) return false;
  out.clear();
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = decode_char(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Canonical only: the bits left over after the last whole byte must be zero, so each byte
  // string has exactly one encoding (a token cannot be altered and still verify).
  return (acc & ((1u << bits) - 1)) == 0;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever differs; volatile keeps the compiler from stopping early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kelto::crypto
