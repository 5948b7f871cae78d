// O_EXCL creation means two processes starting at once agree on one secret.
#include "auth/secret_file.hpp"

#include <fcntl.h>
#include <unistd.h>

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
std::string read_secret(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (s.size() < 32) throw std::runtime_error(file.string() + " holds no usable secret (under 32 characters)");
  return s;
}
}  // namespace

std::string load_or_create_secret(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_secret(file);
    throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
  }
  std::string secret = crypto::base64url_encode(crypto::random_bytes(48));
  std::string line = secret + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    std::filesystem::remove(file);
    throw std::runtime_error("cannot write " + file.string());
  }
  return secret;
}

}  // namespace kelto
