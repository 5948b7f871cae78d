// The player's data file kept safe: rolling copies of it beside it, and at start a file that is
// damaged, empty or not ours moved aside (kept) and the newest good copy put in its place.
#pragma once

#include "db/sqlite_storage.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd {

// Copies kept: the newest, one made at every start and every hour.
inline constexpr std::size_t kKeptBackups = 7;

// What start-up found the data file to be, and what it did about it.
struct DataRecovery {
  bool recovered = false;      // the file was unusable and was moved aside
  std::string restored_from;   // the time of the copy put in its place (ISO 8601, UTC); empty: none, a fresh start
  std::filesystem::path kept;  // where the unusable file is now
  std::string why;             // what was wrong with it, for the log
};

// Makes the folder, the data file beside its -wal, -shm and secret, and the copies the
// owner's alone where they are wider; then checks the data file and, when it cannot be used,
// moves it aside and restores the newest copy in `backups` that passes its check.
DataRecovery recover_data_file(const std::filesystem::path& file, const std::filesystem::path& backups,
                               std::int64_t now);

// Copies `store` into `backups` as kelto-<UTC time>.db (the owner's alone), then removes all
// but the newest kKeptBackups. Throws std::exception.
void back_up(kelto::db::SqliteStorage& store, const std::filesystem::path& backups, std::int64_t now);

// Owner-only: `path` loses every permission of group and others (a folder keeps its own).
void tighten(const std::filesystem::path& path);

}  // namespace kd
