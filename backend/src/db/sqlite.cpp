// SQLite wrappers; every connection runs in WAL mode with foreign keys on.
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace kelto::db {

namespace {
bool transient(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool damage(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

DbError error_of(std::string message, int rc) {
  return damage(rc) ? DbError("the data file is damaged: " + message, DbError::Damaged{})
                    : DbError(message, transient(rc));
}

[[noreturn]] void fail(sqlite3* db, int rc) { throw error_of(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc); }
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
    throw error_of("cannot open " + file.string() + ": " + msg, rc);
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
    throw error_of(msg, rc);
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

void SqliteHandle::copy_to(const std::filesystem::path& to) const {
  const std::u8string name = to.u8string();
  sqlite3* copy = nullptr;
  int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &copy,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(copy, sqlite3_close);
  if (rc != SQLITE_OK) throw DbError("cannot create " + to.string() + ": " + sqlite3_errstr(rc));
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
  if (backup == nullptr) throw DbError("cannot start a copy: " + std::string(sqlite3_errmsg(copy)));
  rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw error_of("cannot copy the data file: " + std::string(sqlite3_errstr(rc)), rc);
  // One self-contained file, that opens without a -wal or -shm.
  if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw DbError("cannot finish the copy: " + std::string(sqlite3_errmsg(copy)));
}

namespace {
std::uint32_t word(const unsigned char* p, bool big_endian) {
  return big_endian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                    : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// SQLite's running checksum of a write-ahead log, over `n` bytes (a multiple of 8).
void wal_checksum(const unsigned char* p, std::size_t n, bool big_endian, std::uint32_t& s0, std::uint32_t& s1) {
  for (std::size_t i = 0; i < n; i += 8) {
    s0 += word(p + i, big_endian) + s1;
    s1 += word(p + i + 4, big_endian) + s0;
  }
}

// What in the -wal beside `file` SQLite would silently leave out: frames of this log's
// generation (its salts) that fail their checksum while a committed transaction follows them.
// A torn write at the end of the log (a crash mid-transaction) has no commit after it, and
// frames of an earlier generation are left over from before the log was restarted.
std::string wal_damage(const std::filesystem::path& file) {
  std::ifstream in(std::filesystem::path(file) += "-wal", std::ios::binary);
  if (!in) return {};
  std::vector<unsigned char> log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 32, kFrameHeader = 24;
  if (log.size() < kHeader) return {};
  const std::uint32_t magic = word(log.data(), true);
  if (magic != 0x377f0682 && magic != 0x377f0683) return log.empty() ? std::string() : "its -wal is not a log";
  const bool big_endian = magic == 0x377f0683;
  const std::uint32_t page_size = word(log.data() + 8, true);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return "its -wal is not a log";
  std::uint32_t s0 = 0, s1 = 0;
  wal_checksum(log.data(), 24, big_endian, s0, s1);
  // A log whose header fails is read as empty: damage unless nothing was written after it.
  if (s0 != word(log.data() + 24, true) || s1 != word(log.data() + 28, true))
    return log.size() > kHeader ? "its -wal is damaged: its header fails its checksum" : std::string();
  const unsigned char* salts = log.data() + 16;
  bool broken = false;
  for (std::size_t at = kHeader; at + kFrameHeader + page_size <= log.size(); at += kFrameHeader + page_size) {
    const unsigned char* frame = log.data() + at;
    if (!std::equal(salts, salts + 8, frame + 8)) continue;
    const bool commit = word(frame + 4, true) != 0;
    if (broken) {
      if (commit) return "its -wal is damaged: committed transactions after a damaged one would be lost";
      continue;
    }
    wal_checksum(frame, 8, big_endian, s0, s1);
    wal_checksum(frame + kFrameHeader, page_size, big_endian, s0, s1);
    broken = s0 != word(frame + 16, true) || s1 != word(frame + 20, true);
  }
  return {};
}
}  // namespace

DataFileCheck check_data_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {DataFileCheck::absent, {}};
  // Before SQLite opens the file, which reads the log back and ends it.
  if (std::string damage = wal_damage(file); !damage.empty()) return {DataFileCheck::damaged, damage};
  if (std::filesystem::file_size(file, ec) == 0 && !ec) return {DataFileCheck::empty, "the file is empty"};
  const std::u8string name = file.u8string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
  if (rc != SQLITE_OK) return {DataFileCheck::damaged, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
  sqlite3_busy_timeout(db, 10000);
  std::string report;
  int tables = 0;
  auto collect = [](void* out, int, char** values, char**) {
    auto& text = *static_cast<std::string*>(out);
    text += text.empty() ? "" : "; ";
    text += values[0] ? values[0] : "";
    return 0;
  };
  auto count = [](void* out, int, char** values, char**) {
    *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : 0;
    return 0;
  };
  rc = sqlite3_exec(db, "PRAGMA quick_check", collect, &report, nullptr);
  if (rc != SQLITE_OK) return {DataFileCheck::damaged, sqlite3_errmsg(db)};
  if (report != "ok") return {DataFileCheck::damaged, report};
  // Ours has the accounts' tables; a database of some other program, or none at all, is not
  // taken for a fresh store.
  rc = sqlite3_exec(db,
                    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                    "('users', 'profiles', 'inventory', 'refresh_tokens')",
                    count, &tables, nullptr);
  if (rc != SQLITE_OK) return {DataFileCheck::damaged, sqlite3_errmsg(db)};
  if (tables != 4) return {DataFileCheck::foreign, "it holds no accounts of Kelto Dovi"};
  return {DataFileCheck::good, {}};
}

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
