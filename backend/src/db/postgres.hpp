// Thin RAII layer over libpq: one connection, statements prepared once per connection, and
// pipelines that send several statements and one Sync, so a request costs one round trip.
// Trouble with the connection itself throws DbError (transient); a statement's own failure
// is returned with its SQLSTATE.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/storage.hpp"

struct pg_conn;
struct pg_result;

namespace kelto::db {

class PgResult {
 public:
  explicit PgResult(pg_result* r);
  int rows() const;
  bool is_null(int row, int col) const;
  std::string text(int row, int col) const;
  pg_result* get() const { return r_.get(); }

 private:
  std::shared_ptr<pg_result> r_;
};

// A statement of a pipeline: the name it was prepared under and its parameters as text
// (nullptr is NULL). The texts must outlive the call.
struct PgCall {
  const char* statement;
  std::vector<const char*> params;
};

struct PgFailure {
  std::string sqlstate;
  std::string message;
};

struct PgReply {
  std::vector<PgResult> results;     // one per call, when all succeeded
  std::optional<PgFailure> failure;  // the first failure; the whole pipeline was rolled back
};

class PgConnection {
 public:
  // Connects to a postgres:// URL; throws DbError (transient) when the server cannot be reached.
  explicit PgConnection(const std::string& url);
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  // Throws DbError when the statement fails (for fixed statements: migrations, setup).
  void exec(const std::string& sql);
  PgResult query(const std::string& sql, const std::vector<const char*>& params = {});
  void prepare(const char* name, const char* sql);

  // The calls run in one implicit transaction, committed at the Sync: the first failure
  // rolls all of it back and skips the rest.
  PgReply pipeline(std::span<const PgCall> calls);

  // Reads what the server sent meanwhile, so a connection it closed (a restart) is found
  // out before a request is sent on it, not halfway through.
  bool usable();

 private:
  bool broken() const;
  // Set when the server said, between requests, that it ends this session (a restart or
  // shutdown terminates idle sessions with a FATAL message before closing the socket).
  bool ended_by_server_ = false;
  [[noreturn]] void lost(const std::string& doing);
  PgResult checked(pg_result* raw, const char* doing);
  pg_conn* conn_ = nullptr;
};

// True for failures that pass by themselves: connection loss, serialization failure or
// deadlock, a server shutting down or out of resources.
bool is_transient_sqlstate(const std::string& sqlstate);

}  // namespace kelto::db
