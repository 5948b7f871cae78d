// libpq wrappers.
#include "db/postgres.hpp"

#include <libpq-fe.h>

#include <string_view>

namespace kelto::db {

namespace {
// libpq ends its messages with a newline, so the tail is trimmed before the text goes inside a
// longer message. A null connection means libpq could not even allocate one.
std::string error_text(const PGconn* c) {
  std::string text = c ? PQerrorMessage(c) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Errors that libpq raises itself carry no SQLSTATE, so the code is then left empty, which
// is_transient_sqlstate counts as not transient. The strings are copied, so the failure outlives
// the result.
PgFailure failure_of(const PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  return PgFailure{state ? state : "", message ? message : PQresultErrorMessage(r)};
}
}  // namespace

// Only the two-character class counts: "40001" and "40P01" are transient, "23505" and an empty
// code are not.
bool is_transient_sqlstate(const std::string& s) {
  // 08: connection exception, 40: transaction rollback (serialization, deadlock),
  // 53: insufficient resources, 57: operator intervention (shutdown, cancel).
  return s.starts_with("08") || s.starts_with("40") || s.starts_with("53") || s.starts_with("57");
}

// Copies of a PgResult share one libpq result, and the last copy to go clears it.
PgResult::PgResult(pg_result* r) : r_(r, PQclear) {}
int PgResult::rows() const { return PQntuples(r_.get()); }
bool PgResult::is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
// A NULL reads as an empty string here, so a caller that must tell the two apart asks is_null
// first.
std::string PgResult::text(int row, int col) const {
  return std::string(PQgetvalue(r_.get(), row, col), static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
}

PgConnection::PgConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The text is copied before PQfinish frees the connection that owns it. The connection is
    // closed by hand because a constructor that throws never gets its destructor run.
    std::string why = error_text(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError("cannot connect to PostgreSQL: " + why, true);
  }
  // Notices (a warning of a migration, say) are not ours to print. What arrives between
  // requests comes here too: a FATAL one is the server ending the session.
  PQsetNoticeReceiver(
      conn_,
      [](void* self, const PGresult* r) {
        // The non-localized field stays in English whatever language the server writes its
        // messages in, so comparing it with fixed words works.
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC"))
          static_cast<PgConnection*>(self)->ended_by_server_ = true;
      },
      this);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

// Looks only at the status libpq last recorded and reads nothing from the socket, which is why
// usable() reads first.
bool PgConnection::broken() const { return PQstatus(conn_) != CONNECTION_OK; }

bool PgConnection::usable() {
  // The first read takes what the server sent before closing, the second finds the close
  // itself; parsing (PQisBusy) hands a message that came while idle to the notice receiver.
  for (int read = 0; read < 2; ++read) {
    if (PQconsumeInput(conn_) != 1 || broken()) return false;
    PQisBusy(conn_);
    if (ended_by_server_) return false;
  }
  return true;
}

void PgConnection::lost(const std::string& doing) {
  throw DbError("PostgreSQL connection lost while " + doing + ": " + error_text(conn_), true);
}

PgResult PgConnection::checked(pg_result* raw, const char* doing) {
  // Takes ownership before any check, so the result is freed on the throwing paths too.
  PgResult r(raw);
  auto status = PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
  // A lost connection is ruled out first: it must surface as transient, whatever the result itself
  // says.
  if (!raw || broken()) lost(doing);
  PgFailure f = failure_of(raw);
  throw DbError(std::string(doing) + ": " + f.message, is_transient_sqlstate(f.sqlstate));
}

PgResult PgConnection::query(const std::string& sql, const std::vector<const char*>& params) {
  return checked(
      PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr, 0),
      "running a statement");
}

// PQexec accepts several statements separated by semicolons, which migration files need; query()
// takes a single one.
void PgConnection::exec(const std::string& sql) { checked(PQexec(conn_, sql.c_str()), "running statements"); }

void PgConnection::prepare(const char* name, const char* sql) {
  checked(PQprepare(conn_, name, sql, 0, nullptr), "preparing a statement");
}

PgReply PgConnection::pipeline(std::span<const PgCall> calls) {
  if (!PQenterPipelineMode(conn_)) lost("entering pipeline mode");
  for (const auto& call : calls) {
    if (!PQsendQueryPrepared(conn_, call.statement, static_cast<int>(call.params.size()), call.params.data(), nullptr,
                             nullptr, 0))
      lost("sending a statement");
  }
  if (!PQpipelineSync(conn_)) lost("sending a statement");

  PgReply reply;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    PGresult* raw = PQgetResult(conn_);
    if (!raw) lost("reading a result");
    PgResult r(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        reply.results.push_back(r);
        break;
      case PGRES_PIPELINE_ABORTED:
        break;  // skipped after an earlier failure
      default:
        if (broken()) lost("reading a result");
        // Results come back in the order of the calls, so the first error met is the one that
        // aborted the others.
        if (!reply.failure) reply.failure = failure_of(raw);
    }
    if (PQgetResult(conn_) != nullptr) lost("reading a result");  // each call ends with a null
  }
  PgResult sync(PQgetResult(conn_));
  if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) lost("reading a result");
  // libpq leaves pipeline mode only when every result has been read, hence the strict count of
  // results and nulls above.
  if (PQgetResult(conn_) != nullptr || !PQexitPipelineMode(conn_)) lost("leaving pipeline mode");
  // Results from before the failure describe work that was rolled back, so they are dropped.
  if (reply.failure) reply.results.clear();
  return reply;
}

}  // namespace kelto::db
