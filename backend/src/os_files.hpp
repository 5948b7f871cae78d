// The file operations the backend needs that differ between systems, in one
// place: os_files_posix.cpp (Linux) and os_files_windows.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelto::os_files {

// Creates `file`, which must not exist yet, writes `content` and flushes it to the disk. The
// file is the owner's alone: mode 0600 on Linux; on Windows it takes its folder's
// permissions (the user's own profile). Throws std::runtime_error naming the file.
void write_new_file(const std::filesystem::path& file, std::string_view content);

// Renames `from` to `to` unless `to` exists, in a way that survives a crash once it returns.
// False when `to` exists; other failures throw std::runtime_error.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Raises this process's limit of open descriptors to the most the system lets it have, so
// that idle connections cannot take every one at the usual limit of 1,024; nothing on
// Windows, which has no such limit on sockets.
void raise_open_files_limit();

// Keeps other processes from taking the same hold on `file` (created when missing) for as
// long as it lives. It leaves the byte-range locks SQLite takes on the file alone.
class ExclusiveFileLock {
 public:
  enum class Status { held, in_use, failed };

  explicit ExclusiveFileLock(const std::filesystem::path& file);
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock();

  Status status() const { return status_; }
  // Why it failed (Status::failed).
  const std::string& error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
  Status status_ = Status::failed;
  std::string error_;
};

}  // namespace kelto::os_files
