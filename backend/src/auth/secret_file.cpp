// A new secret is written as a file that appears whole or not at all (atomic_file.hpp), so
// the secret file either does not exist or holds a whole secret, whatever happens in between.
// It never replaces a file: of two processes starting at once, the second one reads the
// first one's secret and both agree.
#include "auth/secret_file.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "atomic_file.hpp"
#include "crypto.hpp"

namespace kelto {

std::filesystem::path secret_file_for(const std::filesystem::path& data_file) {
  auto p = data_file;
  p += ".secret";
  return p;
}

namespace {
constexpr std::size_t kMinSecretChars = 32;

std::string read_secret(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  bool printable = std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (s.size() < kMinSecretChars || !printable)
    throw std::runtime_error(file.string() +
                             " is empty or damaged: it must hold the token secret, at least 32 printable characters. "
                             "Restore it from a backup, or remove it to have a new one generated (which signs every "
                             "player out)");
  return s;
}
}  // namespace

std::string load_or_create_secret(const std::filesystem::path& file) {
  if (std::filesystem::exists(file)) return read_secret(file);
  std::string secret = crypto::base64url_encode(crypto::random_bytes(48));
  if (!create_file_once(file, secret + "\n")) return read_secret(file);
  return secret;
}

}  // namespace kelto
