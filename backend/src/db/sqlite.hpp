// Thin RAII layer over SQLite: a handle with a cache of prepared statements, statements with
// bound parameters only, and an IMMEDIATE transaction guard. SQLite failures surface as
// DbError; busy/locked ones are marked transient.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/storage.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kelto::db {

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

class SqliteHandle {
 public:
  SqliteHandle(const std::filesystem::path& file, int busy_timeout_ms);
  SqliteHandle(const SqliteHandle&) = delete;
  SqliteHandle& operator=(const SqliteHandle&) = delete;
  ~SqliteHandle();

  void exec(const char* sql);               // for fixed statements without parameters
  Statement prepare(std::string_view sql);  // cached: the same text reuses its handle
  int changes() const;
  // Copies the database as of now, with SQLite's online backup, into the new file `to`
  // (one file in rollback-journal mode). Throws DbError.
  void copy_to(const std::filesystem::path& to) const;

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE on construction (takes the write lock at once, so two writers never
// deadlock on an upgrade), ROLLBACK on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(SqliteHandle& c);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  SqliteHandle& c_;
  bool done_ = false;
};

// What a data file found at start is. Opening it runs SQLite's recovery of its -wal.
struct DataFileCheck {
  enum State { absent, good, empty, foreign, damaged } state;
  std::string detail;  // what is wrong, for the log
  bool usable() const { return state == absent || state == good; }
};
DataFileCheck check_data_file(const std::filesystem::path& file);

}  // namespace kelto::db
