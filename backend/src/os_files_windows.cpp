// os_files.hpp on Windows.
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "os_files.hpp"

namespace kelto::os_files {

namespace {
std::runtime_error failure(const std::string& what, const std::filesystem::path& file, DWORD error) {
  return std::runtime_error("cannot " + what + " " + file.string() + ": " +
                            std::system_category().message(static_cast<int>(error)));
}

// Far past any data file and past the bytes SQLite locks (from 1 GiB on): this byte is the
// hold's alone, and Windows' mandatory locks on it stop no read or write of SQLite's.
constexpr DWORD kHoldOffsetHigh = 0x40000000;
}  // namespace

void write_new_file(const std::filesystem::path& file, std::string_view content) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw failure("create", file, ::GetLastError());
  DWORD written = 0;
  bool ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && ::FlushFileBuffers(h);
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) throw failure("write", file, error);
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists; write-through returns
  // once the rename is on the disk.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw std::runtime_error("cannot rename " + from.string() + " to " + to.string() + ": " +
                           std::system_category().message(static_cast<int>(error)));
}

// A lock on one byte of the file, which SQLite's own handles share the file beside.
ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = std::system_category().message(static_cast<int>(::GetLastError()));
    return;
  }
  OVERLAPPED at{};
  at.OffsetHigh = kHoldOffsetHigh;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD error = ::GetLastError();
    ::CloseHandle(h);
    status_ = error == ERROR_LOCK_VIOLATION ? Status::in_use : Status::failed;
    error_ = std::system_category().message(static_cast<int>(error));
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  status_ = Status::held;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (status_ == Status::held) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void raise_open_files_limit() {}

}  // namespace kelto::os_files
