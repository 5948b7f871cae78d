// The copy runs in one read transaction of a second connection: SQLite's backup API copies
// every page in a single step, so the copy is the snapshot that transaction sees. The server
// uses normal locking in WAL mode, so its writes go on meanwhile; the copy is made under a
// temporary name and appears under its own only once complete and checked.
#include "backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "atomic_file.hpp"
#include "auth/secret_file.hpp"
#include "config.hpp"
#include "os_files.hpp"

namespace kelto {
namespace fs = std::filesystem;

namespace {
// How long the copy waits for a lock: only a WAL recovery or a checkpoint holds one briefly.
constexpr int kBusyTimeoutMs = 10000;

// unique_ptr calls this only for a non-null handle. sqlite3_close refuses a connection that still
// has an unfinished backup, so copy_into_temp finishes its backup before the handles go out of
// scope.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens an existing file: no caller passes SQLITE_OPEN_CREATE, so a missing file is an error and
// no empty database appears in its place.
SqlitePtr open_sqlite(const fs::path& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Owned before rc is looked at, because a failed open usually still hands back a connection that
  // must be closed. It also keeps the handle alive while the message below is read from it.
  SqlitePtr owned(db);
  if (rc != SQLITE_OK)
    throw std::runtime_error("cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return owned;
}

void exec(sqlite3* db, const char* sql, const fs::path& file) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // err is memory that SQLite allocated, so its text is copied before sqlite3_free releases it.
    // It can be null, and then the connection's own message stands in.
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(file.string() + ": " + msg);
  }
}

// Damage comes back as text and does not throw; only a check that could not run throws. A sound
// database yields the single row "ok"; two findings "a" and "b" yield "a; b".
std::string integrity_of(sqlite3* db, const fs::path& file) {
  std::string report;
  auto collect = [](void* out, int, char** values, char**) {
    auto& text = *static_cast<std::string*>(out);
    text += text.empty() ? "" : "; ";
    text += values[0] ? values[0] : "";
    // Any other value would make sqlite3_exec stop after this row and report an abort.
    return 0;
  };
  char* err = nullptr;
  if (sqlite3_exec(db, "PRAGMA integrity_check", collect, &report, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(file.string() + ": " + msg);
  }
  return report;
}

std::runtime_error already_exists(const fs::path& file) {
  return std::runtime_error(file.string() + " already exists: a backup never replaces a file, choose a new name");
}

// An early refusal, before any copying. symlink_status looks at the link itself, so a dangling
// symlink counts as existing too. A status that cannot be read passes here; the no-replace rename
// and create_file_once still decide at the end.
void refuse_existing(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) throw already_exists(file);
}

// `temp` must already exist and be empty. The steps build on each other: copy the pages, leave WAL
// mode, then check the file in its final form. Every failure throws, and the caller removes
// `temp`.
void copy_into_temp(const fs::path& data_file, const fs::path& temp) {
  // Read-only: the copy never changes the data file, whoever runs it.
  SqlitePtr source = open_sqlite(data_file, SQLITE_OPEN_READONLY);
  SqlitePtr copy = open_sqlite(temp, SQLITE_OPEN_READWRITE);
  // Errors from starting a backup are stored on the destination connection, hence copy.get() in
  // the message below.
  sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
  if (!backup) throw std::runtime_error("cannot start the copy: " + std::string(sqlite3_errmsg(copy.get())));
  // -1 asks for all remaining pages in one call. SQLITE_DONE is then the only success; a busy or
  // locked result is not retried and ends the backup.
  int rc = sqlite3_backup_step(backup, -1);
  // Must come before the throw below: it frees the backup and lets both connections close. The
  // step's own result is already kept in rc.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw std::runtime_error("cannot copy " + data_file.string() + ": " + sqlite3_errstr(rc));
  // One self-contained file: it opens without a -wal or -shm, even from read-only media.
  exec(copy.get(), "PRAGMA journal_mode=DELETE", temp);
  if (auto report = integrity_of(copy.get(), temp); report != "ok")
    throw std::runtime_error("the copy of " + data_file.string() + " fails its integrity check: " + report);
}
}  // namespace

// Takes "--to COPY" and "--to=COPY" alike, in any order; a repeated option overwrites the earlier
// value. An unknown option is reported before a missing value, so a lone "--foo" is called
// unknown.
Result<BackupRequest> parse_backup_args(const std::vector<std::string>& args) {
  auto refuse = [](std::string message) { return ApiError{400, "invalid_setting", std::move(message), {}, {}}; };
  BackupRequest r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto [flag, value] = next_flag(args, i);
    fs::path* target = flag == "--data-file" || flag == "--database" ? &r.data_file : flag == "--to" ? &r.to : nullptr;
    if (!target) return refuse("backup: unknown option '" + flag + "' (see backup --help)");
    if (!value) return refuse("backup: " + flag + " needs a value");
    if (value->empty()) return refuse("backup: " + flag + " is empty");
    *target = *value;
  }
  if (r.data_file.empty() || r.to.empty()) return refuse("backup: needs --data-file FILE and --to COPY");
  if (is_postgres_url(r.data_file.string()))
    return refuse("backup: copies a SQLite data file; back up a PostgreSQL database with pg_dump");
  return r;
}

std::string backup_help() {
  return "Usage: kelto-backend backup --data-file FILE --to COPY\n"
         "Copies the SQLite data file FILE (the server's --database) to the new file COPY while the server keeps\n"
         "serving: the copy holds every write finished before it began and passes PRAGMA integrity_check.\n"
         "FILE.secret, the token secret, is copied to COPY.secret. Neither copy replaces an existing file.\n"
         "To restore: stop the server, remove FILE, FILE-wal and FILE-shm, copy COPY to FILE and COPY.secret to\n"
         "FILE.secret (owned by the server's user, mode 0600), start the server.\n";
}

// Refuses what it can before writing, builds the copy under a temporary name, renames it, and only
// then handles the secret.
BackupCopy backup_data_file(const fs::path& data_file, const fs::path& to) {
  std::error_code ec;
  // The error_code form gives false for a missing or unreachable path, so those end in this
  // message as well.
  if (!fs::is_regular_file(data_file, ec)) throw std::runtime_error("no data file at " + data_file.string());
  fs::path secret = secret_file_for(data_file), secret_copy = secret_file_for(to);
  // The file may be absent, for instance when the server gets its secret through --token-secret;
  // the database is then copied alone.
  bool has_secret = fs::exists(secret, ec);
  refuse_existing(to);
  if (has_secret) refuse_existing(secret_copy);

  fs::path temp = temporary_name_for(to);
  // O_EXCL makes sure the file is new, and mode 0600 applies before any account data is in it.
  // SQLite then opens this empty file and fills it.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + to.string() + ": " + std::strerror(errno));
  ::close(fd);
  BackupCopy out;
  // Covers everything from the first page to the rename, so no failure leaves the temporary file
  // behind.
  try {
    copy_into_temp(data_file, temp);
    out.bytes = fs::file_size(temp);
    // The existence check above may be outdated after a long copy, so the rename itself refuses to
    // replace a file.
    if (!os_files::rename_no_replace(temp, to)) throw already_exists(to);
  } catch (...) {
    // With ec this cannot throw, so the original exception is the one that goes on.
    fs::remove(temp, ec);
    throw;
  }
  if (has_secret) {
    std::ifstream in(secret, std::ios::binary);
    std::ostringstream content;
    // Inserting a stream buffer sets failbit when no character was inserted, so an empty secret
    // file ends here too.
    if (!in.is_open() || !(content << in.rdbuf()))
      throw std::runtime_error("copied " + to.string() + ", but cannot read " + secret.string());
    if (!create_file_once(secret_copy, content.str())) throw already_exists(secret_copy);
    out.secret_copied = true;
  }
  return out;
}

// Help is looked for first and wins over any other argument, even a wrong one.
int run_backup(const std::vector<std::string>& args) {
  if (asks_for_help(args)) {
    std::cout << backup_help();
    return 0;
  }
  auto request = parse_backup_args(args);
  if (!request) {
    std::cerr << "kelto-backend: " << request.error().message << "\n";
    return 2;
  }
  // The copy holds every account, as the data file does.
  ::umask(077);
  try {
    BackupCopy copy = backup_data_file(request->data_file, request->to);
    std::cout << "kelto-backend: copied " << request->data_file.string() << " to " << request->to.string() << " ("
              << copy.bytes << " bytes)";
    if (copy.secret_copied) std::cout << " and its token secret to " << secret_file_for(request->to).string();
    std::cout << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kelto-backend: backup failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelto
