// `kelto-backend backup`: a copy of the SQLite data file taken while the server keeps
// serving, with the token secret beside it, for restoring the server as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "api_error.hpp"

namespace kelto {

struct BackupRequest {
  std::filesystem::path data_file;
  std::filesystem::path to;
};

// args: what follows `backup` on the command line. A refusal's message says what is wrong.
Result<BackupRequest> parse_backup_args(const std::vector<std::string>& args);
std::string backup_help();

struct BackupCopy {
  std::uintmax_t bytes = 0;
  bool secret_copied = false;  // <data file>.secret existed and is now <to>.secret
};

// Copies the database as of one instant, with every transaction committed before the copy
// began, to the new file `to` (never replacing a file), checks the copy with PRAGMA
// integrity_check, and copies the secret file beside it. Throws std::runtime_error with a
// message for the operator; nothing is left under `to` then.
BackupCopy backup_data_file(const std::filesystem::path& data_file, const std::filesystem::path& to);

// The subcommand: exit status 0 with one line on standard output, else 1 (2 for bad
// arguments) with the reason on standard error.
int run_backup(const std::vector<std::string>& args);

}  // namespace kelto
