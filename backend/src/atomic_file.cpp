#include "atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "auth/crypto.hpp"

namespace kelto {

namespace {
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

std::filesystem::path temporary_name_for(const std::filesystem::path& file) {
  auto temp = file;
  temp += ".tmp-" + crypto::random_token(9);
  return temp;
}

bool rename_if_absent(const std::filesystem::path& temp, const std::filesystem::path& file) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    throw std::runtime_error("cannot rename " + temp.string() + " to " + file.string() + ": " + std::strerror(errno));
  }
  sync_directory(file.parent_path());
  return true;
}

bool create_file_once(const std::filesystem::path& file, std::string_view content) {
  auto temp = temporary_name_for(file);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + temp.string() + ": " + std::strerror(errno));
  bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
  int write_error = errno;
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temp);
    throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(write_error));
  }
  try {
    if (rename_if_absent(temp, file)) return true;
  } catch (...) {
    std::filesystem::remove(temp);
    throw;
  }
  std::filesystem::remove(temp);
  return false;
}

}  // namespace kelto
