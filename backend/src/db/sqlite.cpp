// SQLite wrappers; every connection runs in WAL mode with foreign keys on.
#include "db/sqlite.hpp"

#include <sqlite3.h>

namespace kelto::db {

namespace {
bool transient(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), transient(rc));
}
}  // namespace

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(sqlite3_db_handle(stmt_), rc);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(sqlite3_db_handle(stmt_), rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(sqlite3_db_handle(stmt_), rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(sqlite3_db_handle(stmt_), rc);
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string{};
}

SqliteHandle::SqliteHandle(const std::filesystem::path& file, int busy_timeout_ms) {
  // SQLite takes UTF-8 names on every system (Windows' paths are UTF-16).
  const std::u8string name = file.u8string();
  int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open " + file.string() + ": " + msg, transient(rc));
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  // Normal locking, not exclusive: another process (`kelto-backend backup`, or sqlite3 for a
  // look) can read a consistent snapshot while the server writes, with no stop and no
  // channel into the server. It costs six lock calls per transaction (a procedure call makes
  // 15 system calls instead of 9; on a virtual machine, where they are dear, an earn_coins
  // call took about a third more CPU time) and an -shm file beside the data file.
  // SqliteStorage keeps a second server off the file.
  exec("PRAGMA journal_mode=WAL");
  // NORMAL in WAL mode: a commit survives a crash or kill of this process; only a power
  // loss can take back the last transactions.
  exec("PRAGMA synchronous=NORMAL");
  // A checkpoint stalls the request that triggers it for an fsync or two: let the log grow to
  // 32 MiB between checkpoints so that happens rarely, and cut it back to size afterwards.
  exec("PRAGMA wal_autocheckpoint=8192");
  exec("PRAGMA journal_size_limit=33554432");
  exec("PRAGMA foreign_keys=ON");
}

SqliteHandle::~SqliteHandle() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void SqliteHandle::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(msg, transient(rc));
  }
}

Statement SqliteHandle::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return Statement(it->second);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  cache_.emplace(std::string(sql), stmt);
  return Statement(stmt);
}

int SqliteHandle::changes() const { return sqlite3_changes(db_); }

Transaction::Transaction(SqliteHandle& c) : c_(c) { c_.prepare("BEGIN IMMEDIATE").run(); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      c_.prepare("ROLLBACK").run();
    } catch (const DbError&) {
      // Nothing to undo (SQLite already rolled back after the failure).
    }
  }
}

void Transaction::commit() {
  c_.prepare("COMMIT").run();
  done_ = true;
}

}  // namespace kelto::db
