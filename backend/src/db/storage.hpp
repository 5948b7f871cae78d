// Where accounts, profiles and inventories live, behind one interface with two
// implementations: one SQLite file in the process (the default) and PostgreSQL, which several
// nodes can share. Failures of the store itself (busy, unreachable, full) throw DbError and
// are answered 503; refusals of a procedure are values (ApiError).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <boost/json/array.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_error.hpp"
#include "catalog.hpp"

namespace kelto::db {

class DbError : public std::runtime_error {
 public:
  // transient: trouble that passes by itself (a lock, a restart), not worth a log line each.
  explicit DbError(const std::string& what, bool transient = false) : std::runtime_error(what), transient_(transient) {}
  // A store whose file is damaged, or is not one of ours: it never passes by itself.
  struct Damaged {};
  DbError(const std::string& what, Damaged) : std::runtime_error(what), damaged_(true) {}
  bool transient() const { return transient_; }
  bool damaged() const { return damaged_; }

 private:
  bool transient_ = false;
  bool damaged_ = false;
};

// A row of `profiles` or `inventory` as the page sees it: column name to JSON value.
using Row = boost::json::object;
// Equality conditions on columns, each value already of its column's type.
using RowFilter = std::vector<std::pair<std::string_view, boost::json::value>>;

bool matches(const Row& row, const RowFilter& filter);

// A procedure's refusal: 400 with one of the catalog's refusal codes, as PostgreSQL raises it.
inline ApiError refusal(catalog_data::Refusal r) {
  return ApiError{400, std::string(r.code), std::string(r.message), {}, {}};
}
// A refusal of the friend procedures, which the page shows as it is.
inline ApiError refusal(std::string message) { return ApiError{400, "P0001", std::move(message), {}, {}}; }

// Whether `s` is a UUID in its usual text form (8-4-4-4-12 hex digits).
bool is_uuid(std::string_view s);

// Friends are links between accounts: an account adding another (by the name it plays under)
// asks it; both links make them mutual. An account keeps at most this many links of its own.
inline constexpr std::int64_t kMaxFriends = 200;

struct NewAccount {
  std::string user_id;
  std::string session_id;
  std::string refresh_token_hash;
  std::int64_t now = 0;  // unix seconds
};

struct RefreshRotation {
  enum class Outcome { rotated, repeated, not_found, already_used };
  Outcome outcome = Outcome::not_found;
  // rotated and repeated only:
  std::string user_id;
  std::string session_id;
  std::string user_created_at;  // ISO 8601
  std::int64_t issued_at = 0;   // of the successor
};

// How long a rotated refresh token is remembered, so that its reuse is recognised as such;
// after that a reuse is only an unknown token.
inline constexpr std::int64_t kRotatedTokenMemorySeconds = 30 * 24 * 3600;

// A player's report of another, kept for the operator (`kelto-backend moderate reports`).
struct Report {
  std::int64_t id = 0;  // given by the store
  std::string reporter;
  std::string reported;
  std::string reason;  // one of kReportReasons
  std::string text;    // the reporter's own line, may be empty
  std::string room;
  boost::json::array lines;  // the reported player's last chat lines the reporter's page saw
  std::int64_t at = 0;       // unix seconds
};

// An operator's ban of an account (its user id) or of an address or range ("203.0.113.7",
// "2001:db8::/48"). `until` unset: for good. A lifted ban stays listed, no longer in force.
struct Ban {
  enum class Kind { account, address };
  std::int64_t id = 0;  // given by the store
  Kind kind = Kind::account;
  std::string target;
  std::string reason;
  std::int64_t at = 0;  // unix seconds
  std::optional<std::int64_t> until;
  std::optional<std::int64_t> lifted_at;
  bool in_force(std::int64_t now) const { return !lifted_at && (!until || *until > now); }
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Runs one request's work where the calls below may wait: SQLite answers in microseconds,
  // so on the calling thread; PostgreSQL on a pool thread holding a connection, so the
  // network threads never wait for the database.
  virtual void dispatch(std::function<void()> work) = 0;

  // A trivial read, for health checks: throws DbError when the store cannot answer, or has
  // been found damaged by a request (see damage_found).
  virtual void ping() = 0;
  // A request failed with `e`: a damaged store is remembered, so health checks report it
  // however well their own small read goes.
  void damage_found(const DbError& e);

  // The user, their fresh profile and the session's first refresh token, all or nothing.
  virtual void create_account(const NewAccount& account) = 0;
  // Rotates the refresh token `token_hash` to `successor_hash` (derived from it by the
  // caller, so a repeat or a race rebuilds the same successor); a token rotated at most
  // `reuse_window_s` ago is answered `repeated`. A rotated token used again later is
  // `already_used`, and every token of its sign-in (its family) is revoked with it.
  virtual RefreshRotation rotate_refresh_token(const std::string& token_hash, const std::string& successor_hash,
                                               std::int64_t now, std::int64_t reuse_window_s) = 0;

  // The caller's rows of `table` ("profiles" or "inventory"), inventory in purchase order.
  virtual std::vector<Row> own_rows(std::string_view table, std::string_view uid) = 0;
  // Sets the given columns (username, name_color, settings; already checked) of the caller's
  // profile row when it matches `filter`; otherwise changes nothing.
  virtual void update_own_profile(std::string_view uid, const RowFilter& filter, const boost::json::object& change) = 0;

  // The three procedures; now_ms is the SQLite store's clock (PostgreSQL reads its own, the
  // one clock every node shares).
  virtual Result<boost::json::value> purchase_item(std::string_view uid, std::string_view item_id) = 0;
  virtual Result<void> equip_item(std::string_view uid, std::string_view item_id, bool equip) = 0;
  // Credits coins and as many seconds of play time as coins (see the allowance); the new coins.
  virtual Result<boost::json::value> earn_coins(std::string_view uid, std::int64_t amount, std::int64_t now_ms) = 0;
  // Pays an achievement's coins once per account: {coins, earned} (earned: paid by this call).
  virtual Result<boost::json::value> earn_achievement(std::string_view uid, const Achievement& achievement,
                                                      std::int64_t now_ms) = 0;

  // The friend procedures; each answers the caller's list afterwards, in the order its entries
  // came: [{id, name, mutual, incoming}], `incoming` for a request the caller has not answered.
  // A name names the account that took it last (update_own_profile).
  virtual Result<boost::json::value> friends(std::string_view uid) = 0;
  virtual Result<boost::json::value> add_friend(std::string_view uid, std::string_view name, std::int64_t now_ms) = 0;
  // Accepting adds the caller's own link; declining drops the asker's.
  virtual Result<boost::json::value> answer_friend(std::string_view uid, std::string_view friend_id, bool accept,
                                                   std::int64_t now_ms) = 0;
  // Drops both links: the other account's list loses the caller too.
  virtual Result<boost::json::value> remove_friend(std::string_view uid, std::string_view friend_id) = 0;

  // Moderation: reports kept for the operator, newest first; bans newest first, only those in
  // force at `now` when `in_force_only`. lift_ban is false when no ban in force has that id.
  virtual void add_report(const Report& report) = 0;
  virtual std::vector<Report> reports(std::size_t limit) = 0;
  virtual std::int64_t add_ban(const Ban& ban) = 0;
  virtual bool lift_ban(std::int64_t id, std::int64_t now) = 0;
  virtual std::vector<Ban> bans(bool in_force_only, std::int64_t now) = 0;

 protected:
  // Throws the damage a request found, if any (for ping).
  void throw_damage_found() const;

 private:
  mutable std::mutex damage_mutex_;
  std::string damage_;  // the first damage a request met; empty while none
};

// Runs `work` where `db`'s calls may run (PostgreSQL: one of its pool threads) and waits for its
// result, for callers outside a request (tools, the launcher's own routes).
template <class F>
auto wait_for(Storage& db, F work) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto done = task.get_future();
  db.dispatch([&task] { task(); });
  return done.get();
}

}  // namespace kelto::db
