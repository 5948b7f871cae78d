// A new secret is written in full under a temporary name, flushed, and only then renamed into
// place, so the secret file either does not exist or holds a whole secret, whatever happens
// in between. The rename never replaces a file: of two processes starting at once, the
// second one reads the first one's secret and both agree.
#include "auth/secret_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "auth/crypto.hpp"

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

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

std::string load_or_create_secret(const std::filesystem::path& file) {
  if (std::filesystem::exists(file)) return read_secret(file);
  std::string secret = crypto::base64url_encode(crypto::random_bytes(48));
  std::string line = secret + "\n";
  auto temp = file;
  temp += ".tmp-" + crypto::random_token(9);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + temp.string() + ": " + std::strerror(errno));
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  int write_error = errno;
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temp);
    throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(write_error));
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    int rename_error = errno;
    std::filesystem::remove(temp);
    if (rename_error == EEXIST) return read_secret(file);
    throw std::runtime_error("cannot rename " + temp.string() + " to " + file.string() + ": " +
                             std::strerror(rename_error));
  }
  sync_directory(file.parent_path());
  return secret;
}

}  // namespace kelto
