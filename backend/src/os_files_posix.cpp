// os_files.hpp on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "os_files.hpp"

namespace kelto::os_files {

namespace {
// Takes the error number as an argument because errno may change before the message is built.
std::runtime_error failure(const std::string& what, const std::filesystem::path& file, int error) {
  return std::runtime_error("cannot " + what + " " + file.string() + ": " + std::strerror(error));
}

// A rename lives in the directory, so the directory needs its own flush to survive a crash. The
// path is empty for a bare file name, which means the current directory. Failing here is not
// reported, as the rename has already happened.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

void write_new_file(const std::filesystem::path& file, std::string_view content) {
  // O_EXCL makes the check for an existing file and the creation one step, and the mode applies
  // from the start, so the content is never readable by others.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw failure("create", file, errno);
  bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno.
  int write_error = errno;
  ::close(fd);
  if (!written) throw failure("write", file, write_error);
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel tests for `to` and renames in one step, leaving no gap in which another process
  // could create it and be overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    throw std::runtime_error("cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno));
  }
  sync_directory(to.parent_path());
  return true;
}

// An flock(2): apart from SQLite's byte-range (fcntl) locks, which readers such as a backup
// share.
ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  // LOCK_NB returns at once instead of waiting, so a lock held elsewhere shows up as EWOULDBLOCK
  // and becomes in_use.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    status_ = error == EWOULDBLOCK ? Status::in_use : Status::failed;
    error_ = std::strerror(error);
    return;
  }
  // The open descriptor is the hold: it must stay open until the destructor closes it, which
  // releases the lock. The failing paths leave handle_ at -1.
  handle_ = fd;
  status_ = Status::held;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void raise_open_files_limit() {
  rlimit limit{};
  // Nothing to do when the soft limit already equals the hard one, up to which a process may raise
  // it without privileges.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kelto::os_files
