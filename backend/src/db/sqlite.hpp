// Thin RAII layer over SQLite: a connection with a cache of prepared statements, statements
// with bound parameters only, and an IMMEDIATE transaction guard. SQLite failures surface as
// DbError; busy/locked ones are marked transient so callers answer 503 rather than 500.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kelto::db {

class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& what);
  int code() const { return code_; }
  bool transient() const;  // SQLITE_BUSY or SQLITE_LOCKED: try again later
 private:
  int code_;
};

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();  // resets and clears bindings; the connection owns the handle

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);
  bool step();  // true while a row is available
  void run();   // steps to completion, ignoring rows

  bool is_null(int col) const;
  std::int64_t integer(int col) const;
  std::string text(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  Connection(const std::filesystem::path& file, int busy_timeout_ms);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void exec(const char* sql);               // for fixed statements without parameters
  Statement prepare(std::string_view sql);  // cached: the same text reuses its handle
  int changes() const;

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE on construction (takes the write lock at once, so two writers never
// deadlock on an upgrade), ROLLBACK on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& c_;
  bool done_ = false;
};

// The one connection of the process, used under a lock: SQLite serialises writers anyway,
// and every statement here takes microseconds.
class Database {
 public:
  Database(const std::filesystem::path& file, int busy_timeout_ms);
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(conn_);
  }

 private:
  std::mutex mutex_;
  Connection conn_;
};

}  // namespace kelto::db
