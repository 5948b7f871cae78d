// Requests on PostgreSQL. Each is one pipeline: for a player, the switch to the
// `authenticated` role and the caller's claims, then the statement, all in one transaction
// that the pipeline's Sync commits; a refusal rolls all of it back.
#include "db/postgres_storage.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <memory>
#include <stdexcept>

#include "embedded_file.hpp"

namespace kd {
// Every file of backend/sql, compiled in at build time, in name order.
std::span<const EmbeddedFile> postgres_migrations();
}  // namespace kd

namespace kelto::db {
namespace json = boost::json;

namespace {
// The pool thread's own connection; none on any other thread.
thread_local std::unique_ptr<PgConnection>* t_connection = nullptr;

struct Prepared {
  const char* name;
  const char* sql;
};
// connection() prepares all of these on every new connection. The names are what a PgCall refers
// to, the parameters follow the order of $1, $2 and so on, and the readers below pick columns by
// position, so a change to a SELECT list must be made in its reader too. Both SET LOCAL and the
// `true` passed to set_config last until the transaction ends, so no player's identity stays on a
// pooled connection.
constexpr Prepared kStatements[] = {
    {"as_player", "SET LOCAL ROLE authenticated"},
    {"claims", "SELECT set_config('request.jwt.claims', $1, true)"},
    {"profiles",
     "SELECT id, username, name_color, coins, gems, settings, playtime, achievements FROM radidezez.profiles"},
    {"inventory", "SELECT user_id, item_id, equipped FROM radidezez.inventory ORDER BY seq"},
    // $7: a JSON array of {column: value} conditions, all of which the row must contain.
    {"update_profile",
     "UPDATE radidezez.profiles SET "
     "username = CASE WHEN $1 THEN $2 ELSE username END, "
     "name_color = CASE WHEN $3 THEN $4 ELSE name_color END, "
     "settings = CASE WHEN $5 THEN $6::jsonb ELSE settings END "
     "WHERE NOT EXISTS (SELECT FROM jsonb_array_elements($7::jsonb) AS f(condition) WHERE NOT "
     "jsonb_build_object('id', id, 'username', username, 'name_color', name_color, 'coins', coins, 'gems', gems) "
     "@> f.condition)"},
    {"purchase_item", "SELECT radidezez.purchase_item($1)"},
    {"equip_item", "SELECT radidezez.equip_item($1, $2)"},
    {"earn_coins", "SELECT radidezez.earn_coins($1)"},
    {"earn_achievement", "SELECT radidezez.earn_achievement($1, $2)"},
    {"friends", "SELECT radidezez.friends()"},
    {"add_friend", "SELECT radidezez.add_friend($1, $2)"},
    {"answer_friend", "SELECT radidezez.answer_friend($1, $2, $3)"},
    {"remove_friend", "SELECT radidezez.remove_friend($1)"},
    {"new_user", "INSERT INTO auth.users (id, created_at) VALUES ($1, to_timestamp($2))"},
    {"new_refresh_token",
     "INSERT INTO kelto.refresh_tokens (token_hash, user_id, session_id, issued_at) VALUES ($1, $2, $3, $4)"},
    {"rotate_refresh_token",
     "SELECT outcome, user_id, session_id, user_created_at, issued_at "
     "FROM kelto.rotate_refresh_token($1, $2, $3, $4, $5)"},
    {"add_report",
     "INSERT INTO kelto.reports (reporter, reported, reason, text, room, lines, at) "
     "VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7)"},
    {"reports",
     "SELECT id, reporter, reported, reason, text, room, lines, at FROM kelto.reports ORDER BY id DESC LIMIT $1"},
    {"add_ban", "INSERT INTO kelto.bans (kind, target, reason, at, until) VALUES ($1, $2, $3, $4, $5) RETURNING id"},
    {"lift_ban",
     "UPDATE kelto.bans SET lifted_at = $2 WHERE id = $1 AND lifted_at IS NULL AND (until IS NULL OR until > $2) "
     "RETURNING id"},
    {"bans",
     "SELECT id, kind, target, reason, at, until, lifted_at FROM kelto.bans "
     "WHERE NOT $1 OR (lifted_at IS NULL AND (until IS NULL OR until > $2)) ORDER BY id DESC"},
};

// backend/sql/every_start with the values of catalog/catalog.json, run after the migrations.
constexpr const char* kEveryStart =
#include "every_start.sql.inc"
    ;

// Any number the project stores: a key for pg_advisory_lock shared by every node.
constexpr const char* kMigrationLock = "7164816283";

// The whole text has to be a number: "12" gives 12, while "12x" and the empty text of a NULL
// throw.
std::int64_t integer(const std::string& text) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || p != text.data() + text.size()) throw DbError("PostgreSQL returned a malformed number");
  return n;
}

// PgResult::text turns NULL into an empty string, so the null is tested first to reach the caller
// as a JSON null.
json::value nullable_text(const PgResult& r, int row, int col) {
  return r.is_null(row, col) ? json::value(nullptr) : json::value(r.text(row, col));
}

// The result of the pipeline's last call, a refusal of a procedure, or DbError.
Result<PgResult> last_result(PgReply reply) {
  // The results before the last, such as the role switch and the claims, are not needed. There has
  // to be at least one call, or back() has nothing to return.
  if (!reply.failure) return reply.results.back();
  const PgFailure& f = *reply.failure;
  // What the procedures raise for a refusal or a bad argument: the caller's to read.
  // The economy's refusals have codes of class KD; the friend procedures RAISE a plain P0001.
  if (f.sqlstate.starts_with("KD") || f.sqlstate == "P0001" || f.sqlstate == "22023")
    return ApiError{400, f.sqlstate, f.message, {}, {}};
  // Other codes are trouble of the store, not an answer to the caller: "40001" is thrown as
  // transient, "23505" as lasting.
  throw DbError("PostgreSQL: " + f.message + " (" + f.sqlstate + ")", is_transient_sqlstate(f.sqlstate));
}

// Runs `call` as the player `uid`: the database's row rules and grants see who is asking.
Result<PgResult> as_player(PgConnection& c, std::string_view uid, PgCall call) {
  // Serializing through the JSON library escapes whatever the uid contains. The string must stay
  // alive until pipeline() returns, because the call holds only a pointer to it.
  std::string claims = json::serialize(json::object{{"sub", uid}, {"role", "authenticated"}});
  // The order matters: role and claims have to be in place when the third call runs. If either
  // fails, the server skips the player's statement.
  PgCall calls[] = {{"as_player", {}}, {"claims", {claims.c_str()}}, std::move(call)};
  return last_result(c.pipeline(calls));
}

// Runs the calls under the connection's own login role, with no switch to a player. Nobody is
// there to read a refusal, so one becomes a DbError here.
PgResult as_server(PgConnection& c, std::span<const PgCall> calls) {
  auto r = last_result(c.pipeline(calls));
  if (!r) throw DbError("PostgreSQL refused a server statement: " + r.error().message);
  return std::move(*r);
}

// Reads the digits before the first underscore: "0007_example.sql" gives 7. A name without that
// shape gives 0, which matches no migration because they count from 1.
int version_of(std::string_view file_name) {
  int v = 0;
  auto [p, ec] = std::from_chars(file_name.data(), file_name.data() + file_name.size(), v);
  return ec == std::errc{} && p != file_name.data() && *p == '_' ? v : 0;
}
}  // namespace

// Takes the lock first, so that of several nodes starting together one migrates while the others
// wait, then read the version it left and find nothing more to apply.
void migrate_postgres(PgConnection& c) {
  // A session lock rather than a transaction lock, because it has to span the separate
  // transactions of all the migrations below.
  c.exec(std::string("SELECT pg_advisory_lock(") + kMigrationLock + ")");
  struct Unlock {
    PgConnection& c;
    ~Unlock() {
      // This also runs while another exception is unwinding, and an exception leaving a destructor
      // would end the process, so a failed unlock is swallowed.
      try {
        c.exec(std::string("SELECT pg_advisory_unlock(") + kMigrationLock + ")");
      } catch (const DbError&) {
        // The lock goes with the session anyway.
      }
    }
  } unlock{c};
  c.exec(
      "CREATE SCHEMA IF NOT EXISTS kelto;"
      "CREATE TABLE IF NOT EXISTS kelto.schema_migrations ("
      "  version integer PRIMARY KEY, name text NOT NULL, applied_at timestamptz NOT NULL DEFAULT now())");
  auto files = kd::postgres_migrations();
  // An empty table has no maximum; coalesce makes that 0, so a new database starts with the first
  // file.
  auto current = static_cast<std::size_t>(
      integer(c.query("SELECT coalesce(max(version), 0) FROM kelto.schema_migrations").text(0, 0)));
  if (current > files.size())
    throw DbError("the database has schema version " + std::to_string(current) + ", newer than this build's " +
                  std::to_string(files.size()));
  // File i holds version i + 1: with version 3 recorded and five files, i runs over 3 and 4 and
  // applies versions 4 and 5.
  for (std::size_t i = current; i < files.size(); ++i) {
    const auto& file = files[i];
    // Catches a gap, a duplicate number or a name that sorts out of place ("10_" comes before
    // "2_") before that file runs. Migrations applied earlier in the loop stay committed.
    if (version_of(file.name) != static_cast<int>(i + 1))
      throw std::logic_error("backend/sql: " + std::string(file.name) + " is not migration " + std::to_string(i + 1));
    std::string version = std::to_string(i + 1), name(file.name);
    try {
      c.exec("BEGIN");
      c.exec(std::string(file.bytes));
      // The version is recorded in the same transaction as the migration, so a failure leaves
      // neither and the next start tries the file again.
      c.query("INSERT INTO kelto.schema_migrations (version, name) VALUES ($1, $2)", {version.c_str(), name.c_str()});
      c.exec("COMMIT");
    } catch (const DbError& e) {
      // A failing ROLLBACK, on a lost connection for instance, must not hide the error that caused
      // it.
      try {
        c.exec("ROLLBACK");
      } catch (const DbError&) {
      }
      throw DbError("migration " + name + ": " + e.what());
    }
  }
  // Runs on each start even when no migration was due, still under the advisory lock, and in one
  // transaction so a failure changes nothing.
  try {
    c.exec("BEGIN");
    c.exec(kEveryStart);
    c.exec("COMMIT");
  } catch (const DbError& e) {
    try {
      c.exec("ROLLBACK");
    } catch (const DbError&) {
    }
    throw DbError(std::string("backend/sql/every_start: ") + e.what());
  }
}

PostgresStorage::PostgresStorage(std::string url, unsigned connections) : url_(std::move(url)) {
  {
    // The migration has its own connection, closed at the end of this block. A failure throws
    // before any pool thread exists.
    PgConnection c(url_);
    migrate_postgres(c);
  }
  // The threads start without a connection; each opens its own on its first job that needs one.
  for (unsigned i = 0; i < connections; ++i) pool_.emplace_back([this] { work(); });
}

PostgresStorage::~PostgresStorage() { stop(); }

// Jobs still queued are discarded unrun, while one already running is waited for. A second call
// finds nothing left to join, so the destructor may follow an explicit stop(). It must not be
// called from a job, since that thread would be waiting for itself.
void PostgresStorage::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and falling asleep cannot
    // miss the notification.
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (auto& t : pool_)
    if (t.joinable()) t.join();
}

void PostgresStorage::dispatch(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // After stop() a job is dropped silently, so its caller must not count on it ever running.
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void PostgresStorage::work() {
  // The connection belongs to this stack frame and closes when the thread returns; the
  // thread-local pointer only lets connection() find it.
  std::unique_ptr<PgConnection> mine;
  t_connection = &mine;
  for (;;) {
    // Declared inside the loop so that whatever a job captured is released before the thread waits
    // for the next one.
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so other workers can take jobs meanwhile. An exception that
    // leaves a job ends the process, so jobs have to handle their own.
    job();
  }
}

// Gives the calling thread its connection, opening or replacing it when needed. The reference
// holds only until the next call on the same thread, which may replace the object.
PgConnection& PostgresStorage::connection() {
  if (!t_connection) throw std::logic_error("the PostgreSQL store was used outside its pool");
  auto& c = *t_connection;
  if (c && !c->usable()) c.reset();
  if (!c) {
    auto fresh = std::make_unique<PgConnection>(url_);
    // The statements are prepared before the connection is put in its slot. If one fails, the slot
    // stays empty and the next call starts over, so a half-prepared connection is never used.
    for (const auto& s : kStatements) fresh->prepare(s.name, s.sql);
    c = std::move(fresh);
  }
  return *c;
}

void PostgresStorage::ping() {
  throw_damage_found();
  connection().exec("SELECT 1");
}

void PostgresStorage::create_account(const NewAccount& a) {
  std::string now = std::to_string(a.now);
  // Both inserts share one pipeline and so one transaction: no account is left without its first
  // refresh token. The numbers are kept in named strings because PgCall stores only pointers.
  PgCall calls[] = {
      {"new_user", {a.user_id.c_str(), now.c_str()}},
      {"new_refresh_token", {a.refresh_token_hash.c_str(), a.user_id.c_str(), a.session_id.c_str(), now.c_str()}},
  };
  as_server(connection(), calls);
}

RefreshRotation PostgresStorage::rotate_refresh_token(const std::string& token_hash, const std::string& successor_hash,
                                                      std::int64_t now, std::int64_t reuse_window_s) {
  using Outcome = RefreshRotation::Outcome;
  std::string at = std::to_string(now), window = std::to_string(reuse_window_s),
              memory = std::to_string(kRotatedTokenMemorySeconds);
  // The decision and the change are made inside one database function, so the outcome read below
  // belongs to the same transaction.
  PgCall calls[] = {{"rotate_refresh_token",
                     {token_hash.c_str(), successor_hash.c_str(), at.c_str(), window.c_str(), memory.c_str()}}};
  PgResult r = as_server(connection(), calls);
  std::string outcome = r.text(0, 0);
  // Returned before the other columns are read, since a failure has no session to report and
  // integer() throws on an empty text.
  if (outcome == "not_found") return {Outcome::not_found, {}, {}, {}, 0};
  if (outcome == "already_used") return {Outcome::already_used, {}, {}, {}, 0};
  return {outcome == "rotated" ? Outcome::rotated : Outcome::repeated, r.text(0, 1), r.text(0, 2), r.text(0, 3),
          integer(r.text(0, 4))};
}

// Any name other than "profiles" reads the inventory. Neither SELECT has a condition on the uid:
// which rows come back rests on the database's rules for the role and claims that as_player sets.
std::vector<Row> PostgresStorage::own_rows(std::string_view table, std::string_view uid) {
  bool profiles = table == "profiles";
  auto r = as_player(connection(), uid, {profiles ? "profiles" : "inventory", {}});
  if (!r) throw DbError("PostgreSQL refused a read: " + r.error().message);
  std::vector<Row> rows;
  for (int i = 0; i < r->rows(); ++i) {
    Row row;
    if (profiles) {
      row["id"] = r->text(i, 0);
      row["username"] = nullable_text(*r, i, 1);
      row["name_color"] = nullable_text(*r, i, 2);
      row["coins"] = integer(r->text(i, 3));
      row["gems"] = integer(r->text(i, 4));
      // The column arrives as JSON text; parsing it nests the settings as an object in the row
      // instead of a quoted string.
      row["settings"] = json::parse(r->text(i, 5));
      row["playtime"] = integer(r->text(i, 6));
      row["achievements"] = json::parse(r->text(i, 7));
    } else {
      row["user_id"] = r->text(i, 0);
      row["item_id"] = r->text(i, 1);
      // PostgreSQL writes booleans as "t" and "f" in text results.
      row["equipped"] = r->text(i, 2) == "t";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void PostgresStorage::update_own_profile(std::string_view uid, const RowFilter& filter, const json::object& change) {
  // A fixed array, so the pointers handed to params stay valid while the loop fills the rest.
  std::string texts[3];
  std::vector<const char*> params;
  int k = 0;
  for (const char* column : {"username", "name_color", "settings"}) {
    const json::value* v = change.if_contains(column);
    // Each column sends a flag and a value, so "leave alone" differs from "set to null". A change
    // of {"name_color": null} sends false, NULL, true, NULL, false, NULL for $1 to $6: only the
    // colour is cleared.
    params.push_back(v ? "true" : "false");
    if (v && v->is_string())
      texts[k] = v->as_string();
    else if (v && v->is_object())
      texts[k] = json::serialize(*v);
    params.push_back(v && !v->is_null() ? texts[k].c_str() : nullptr);
    ++k;
  }
  json::array conditions;
  // One object per condition, so two conditions on the same column must both hold instead of one
  // replacing the other. An empty filter becomes [], which excludes no row.
  for (const auto& [column, value] : filter) conditions.push_back(json::object{{column, value}});
  std::string conditions_text = json::serialize(conditions);
  params.push_back(conditions_text.c_str());
  auto r = as_player(connection(), uid, {"update_profile", std::move(params)});
  // Only a refusal ends up here. An update whose conditions match no row succeeds and changes
  // nothing.
  if (!r) throw DbError("PostgreSQL refused a profile update: " + r.error().message);
}

Result<json::value> PostgresStorage::purchase_item(std::string_view uid, std::string_view item_id) {
  // A string_view need not end in a zero byte, which libpq's text parameters require, hence the
  // copy.
  std::string item(item_id);
  auto r = as_player(connection(), uid, {"purchase_item", {item.c_str()}});
  if (!r) return r.error();
  return json::parse(r->text(0, 0));
}

Result<void> PostgresStorage::equip_item(std::string_view uid, std::string_view item_id, bool equip) {
  std::string item(item_id);
  auto r = as_player(connection(), uid, {"equip_item", {item.c_str(), equip ? "true" : "false"}});
  if (!r) return r.error();
  return {};
}

// The time argument is not passed on: the procedure receives only the amount. Its answer is a
// plain number, not a JSON document.
Result<json::value> PostgresStorage::earn_coins(std::string_view uid, std::int64_t amount, std::int64_t) {
  std::string text = std::to_string(amount);
  auto r = as_player(connection(), uid, {"earn_coins", {text.c_str()}});
  if (!r) return r.error();
  return json::value(integer(r->text(0, 0)));
}

Result<json::value> PostgresStorage::earn_achievement(std::string_view uid, const Achievement& achievement,
                                                      std::int64_t) {
  // The coins come from the Achievement the caller passes, and the procedure's JSON answer is
  // returned as it is.
  std::string id(achievement.id), coins = std::to_string(achievement.coins);
  auto r = as_player(connection(), uid, {"earn_achievement", {id.c_str(), coins.c_str()}});
  if (!r) return r.error();
  return json::parse(r->text(0, 0));
}

Result<json::value> PostgresStorage::friends(std::string_view uid) {
  auto r = as_player(connection(), uid, {"friends", {}});
  if (!r) return r.error();
  return json::parse(r->text(0, 0));
}

Result<json::value> PostgresStorage::add_friend(std::string_view uid, std::string_view name, std::int64_t) {
  // The limit travels with the call, so kMaxFriends is the value the procedure is given here and
  // in answer_friend.
  std::string text(name), max = std::to_string(kMaxFriends);
  auto r = as_player(connection(), uid, {"add_friend", {text.c_str(), max.c_str()}});
  if (!r) return r.error();
  return json::parse(r->text(0, 0));
}

Result<json::value> PostgresStorage::answer_friend(std::string_view uid, std::string_view friend_id, bool accept,
                                                   std::int64_t) {
  std::string id(friend_id), max = std::to_string(kMaxFriends);
  auto r = as_player(connection(), uid, {"answer_friend", {id.c_str(), accept ? "true" : "false", max.c_str()}});
  if (!r) return r.error();
  return json::parse(r->text(0, 0));
}

Result<json::value> PostgresStorage::remove_friend(std::string_view uid, std::string_view friend_id) {
  std::string id(friend_id);
  auto r = as_player(connection(), uid, {"remove_friend", {id.c_str()}});
  if (!r) return r.error();
  return json::parse(r->text(0, 0));
}

void PostgresStorage::add_report(const Report& r) {
  std::string lines = json::serialize(r.lines), at = std::to_string(r.at);
  PgCall calls[] = {{"add_report",
                     {r.reporter.c_str(), r.reported.c_str(), r.reason.c_str(), r.text.c_str(), r.room.c_str(),
                      lines.c_str(), at.c_str()}}};
  as_server(connection(), calls);
}

std::vector<Report> PostgresStorage::reports(std::size_t limit) {
  std::string count = std::to_string(limit);
  PgCall calls[] = {{"reports", {count.c_str()}}};
  PgResult r = as_server(connection(), calls);
  std::vector<Report> out;
  for (int i = 0; i < r.rows(); ++i) {
    // Stored lines that are not an array are read as an empty one, so one odd row does not fail
    // the whole list.
    json::value lines = json::parse(r.text(i, 6));
    out.push_back(Report{integer(r.text(i, 0)), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4), r.text(i, 5),
                         lines.is_array() ? lines.as_array() : json::array{}, integer(r.text(i, 7))});
  }
  return out;
}

std::int64_t PostgresStorage::add_ban(const Ban& b) {
  // A ban without an end is sent as a null pointer, hence NULL, which the statements read as
  // lasting until lifted. The empty string is never sent.
  std::string at = std::to_string(b.at), until = b.until ? std::to_string(*b.until) : std::string();
  PgCall calls[] = {{"add_ban",
                     {b.kind == Ban::Kind::account ? "account" : "address", b.target.c_str(), b.reason.c_str(),
                      at.c_str(), b.until ? until.c_str() : nullptr}}};
  return integer(as_server(connection(), calls).text(0, 0));
}

bool PostgresStorage::lift_ban(std::int64_t id, std::int64_t now) {
  std::string which = std::to_string(id), at = std::to_string(now);
  PgCall calls[] = {{"lift_ban", {which.c_str(), at.c_str()}}};
  // The UPDATE returns a row only for a ban still in force, so lifting one twice, or after it ran
  // out, gives false. A ban whose `until` equals `now` has already ended.
  return as_server(connection(), calls).rows() > 0;
}

std::vector<Ban> PostgresStorage::bans(bool in_force_only, std::int64_t now) {
  std::string at = std::to_string(now);
  // With "false" the test NOT $1 is true for every row, so lifted and expired bans are listed too
  // and the time does not matter.
  PgCall calls[] = {{"bans", {in_force_only ? "true" : "false", at.c_str()}}};
  PgResult r = as_server(connection(), calls);
  std::vector<Ban> out;
  for (int i = 0; i < r.rows(); ++i) {
    Ban b{integer(r.text(i, 0)),
          r.text(i, 1) == "account" ? Ban::Kind::account : Ban::Kind::address,
          r.text(i, 2),
          r.text(i, 3),
          integer(r.text(i, 4)),
          {},
          {}};
    // NULL leaves the optional empty: no end for `until`, not lifted for `lifted_at`. Calling
    // integer() on it would throw.
    if (!r.is_null(i, 5)) b.until = integer(r.text(i, 5));
    if (!r.is_null(i, 6)) b.lifted_at = integer(r.text(i, 6));
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace kelto::db
