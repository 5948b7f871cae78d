// Accounts, tables and procedures on the SQLite file, each call one IMMEDIATE transaction.
#include "db/sqlite_storage.hpp"

#include <boost/json.hpp>

#include <algorithm>

#include "catalog.hpp"
#include "db/migrations.hpp"
#include "json_text.hpp"
#include "wall_clock.hpp"

namespace kelto::db {
namespace json = boost::json;

namespace {
// SQL NULL becomes JSON null here, because Statement::text returns an empty string for NULL and
// would hide the difference.
json::value nullable_text(const Statement& st, int col) {
  return st.is_null(col) ? json::value(nullptr) : json::value(st.text(col));
}

// Reads the one profile, or the inventory for any other table name, so the caller must have
// settled which tables may be asked for. The caller also holds the storage mutex, as it does for
// the other helpers here that take a SqliteHandle. update_own_profile uses this as well, to test
// its filter against the full row.
std::vector<Row> read_own_rows(SqliteHandle& c, std::string_view table, std::string_view uid) {
  std::vector<Row> rows;
  if (table == "profiles") {
    auto st = c.prepare(
        "SELECT id, username, name_color, coins, gems, settings, playtime, achievements FROM profiles WHERE id = ?1");
    st.bind(1, uid);
    while (st.step()) {
      Row r;
      r["id"] = st.text(0);
      r["username"] = nullable_text(st, 1);
      r["name_color"] = nullable_text(st, 2);
      r["coins"] = st.integer(3);
      r["gems"] = st.integer(4);
      // Text that does not parse is read as an empty object, so one bad value does not make the
      // whole profile unreadable.
      r["settings"] = parse_stored_json(st.text(5)).value_or(json::object{});
      r["playtime"] = st.integer(6);
      r["achievements"] = parse_stored_json(st.text(7)).value_or(json::object{});
      rows.push_back(std::move(r));
    }
  } else {
    // seq is numbered per user by purchase_item, so the items come back in the order they were
    // bought.
    auto st = c.prepare("SELECT user_id, item_id, equipped FROM inventory WHERE user_id = ?1 ORDER BY seq");
    st.bind(1, uid);
    while (st.step()) {
      Row r;
      r["user_id"] = st.text(0);
      r["item_id"] = st.text(1);
      r["equipped"] = st.integer(2) != 0;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

// The caller's friend list (see Storage::friends): its own links, then the requests to it that
// it has not answered.
json::value friend_list(SqliteHandle& c, std::string_view uid) {
  // The first half lists the links the caller made, mutual when the reverse link exists. The
  // second lists links made to the caller that it has not returned. If A linked B at 100 and C
  // linked A at 50, A gets C as incoming, then B as not mutual. Column 5, the link's time, is
  // selected only for sorting, with the id as tie-break. The joins drop links whose other side has
  // no profile.
  auto st = c.prepare(
      "SELECT p.id, p.username, EXISTS (SELECT 1 FROM friend_links b WHERE b.user_id = l.friend_id "
      "AND b.friend_id = l.user_id), 0, l.since_ms "
      "FROM friend_links l JOIN profiles p ON p.id = l.friend_id WHERE l.user_id = ?1 "
      "UNION ALL "
      "SELECT p.id, p.username, 0, 1, l.since_ms "
      "FROM friend_links l JOIN profiles p ON p.id = l.user_id WHERE l.friend_id = ?1 "
      "AND NOT EXISTS (SELECT 1 FROM friend_links b WHERE b.user_id = ?1 AND b.friend_id = l.user_id) "
      "ORDER BY 5, 1");
  st.bind(1, uid);
  json::array list;
  while (st.step())
    list.push_back(json::object{{"id", st.text(0)},
                                {"name", st.is_null(1) ? std::string() : st.text(1)},
                                {"mutual", st.integer(2) != 0},
                                {"incoming", st.integer(3) != 0}});
  return list;
}

// Tests one direction only, so the argument order matters: a link from A to B says nothing about
// one from B to A.
bool linked(SqliteHandle& c, std::string_view from, std::string_view to) {
  auto st = c.prepare("SELECT 1 FROM friend_links WHERE user_id = ?1 AND friend_id = ?2");
  st.bind(1, from).bind(2, to);
  return st.step();
}

// Counts only the links the user made itself; requests waiting for an answer take no room. The
// list is full once the count reaches kMaxFriends.
bool list_full(SqliteHandle& c, std::string_view uid) {
  auto count = c.prepare("SELECT count(*) FROM friend_links WHERE user_id = ?1");
  count.bind(1, uid);
  return count.step() && count.integer(0) >= kMaxFriends;
}

// Callers test linked and list_full first, in the same transaction; this function checks neither.
void add_link(SqliteHandle& c, std::string_view from, std::string_view to, std::int64_t now_ms) {
  c.prepare("INSERT INTO friend_links (user_id, friend_id, since_ms) VALUES (?1, ?2, ?3)")
      .bind(1, from)
      .bind(2, to)
      .bind(3, now_ms)
      .run();
}

// `file` when it is absent (a fresh store) or a sound store of ours; judged before the lock
// on it creates it.
const std::filesystem::path& usable(const std::filesystem::path& file) {
  // An absent file passes as a fresh store, while an empty, foreign or damaged one is refused
  // before anything can write to it.
  DataFileCheck found = check_data_file(file);
  if (!found.usable())
    throw DbError("the data file " + file.string() + " is unusable: " + found.detail, DbError::Damaged{});
  // Handing the argument back lets the constructor run this check inside its initializer list.
  return file;
}

bool owns(SqliteHandle& c, std::string_view uid, std::string_view item_id) {
  auto owned = c.prepare("SELECT 1 FROM inventory WHERE user_id = ?1 AND item_id = ?2");
  owned.bind(1, uid).bind(2, item_id);
  return owned.step();
}
}  // namespace

// Holds the lock for as long as the object lives. A lock held elsewhere and a failure to take it
// get separate messages, and either one stops the construction.
ServerFileLock::ServerFileLock(const std::filesystem::path& file) : lock_(file) {
  using Status = os_files::ExclusiveFileLock::Status;
  if (lock_.status() == Status::in_use)
    throw DbError("cannot open " + file.string() + ": it is in use by another kelto-backend");
  if (lock_.status() == Status::failed) throw DbError("cannot open " + file.string() + ": " + lock_.error());
}

// With beside_server set, both the file check and the lock are skipped, so this store can open a
// file that a running server holds. Otherwise both must come before handle_ opens the file, which
// requires file_lock_ to be declared ahead of handle_ in the class, as members are initialised in
// declaration order.
SqliteStorage::SqliteStorage(const std::filesystem::path& file, int busy_timeout_ms, bool beside_server)
    : file_lock_(beside_server ? std::nullopt : std::make_optional<ServerFileLock>(usable(file))),
      handle_(file, busy_timeout_ms) {
  // A file the server cannot write is refused now, not at the first request.
  Transaction(handle_).commit();
  migrate(handle_);
}

void SqliteStorage::ping() {
  throw_damage_found();
  std::lock_guard lock(mutex_);
  // Selecting from a real table makes SQLite read the data file, which a bare SELECT 1 would not.
  // An empty table passes too, since run ignores rows.
  handle_.prepare("SELECT 1 FROM users LIMIT 1").run();
}

// The copy is made in a single backup step, so every call that needs the mutex waits until it is
// finished.
void SqliteStorage::copy_to(const std::filesystem::path& to) {
  std::lock_guard lock(mutex_);
  handle_.copy_to(to);
}

// The user, its profile and its first refresh token are written together: if one insert throws,
// the guard rolls back the others. a.now is in seconds while the earning clock is in milliseconds,
// hence the factor of 1000.
void SqliteStorage::create_account(const NewAccount& a) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  handle_.prepare("INSERT INTO users (id, created_at) VALUES (?1, ?2)")
      .bind(1, a.user_id)
      .bind(2, iso_time(a.now))
      .run();
  // A new account starts with a full earning allowance, so the bonuses of a first visit fit.
  handle_
      .prepare(
          "INSERT INTO profiles (id, coins, gems, settings, earn_allowance_milli, earn_updated_ms) "
          "VALUES (?1, ?2, 0, '{}', ?3, ?4)")
      .bind(1, a.user_id)
      .bind(2, kStartCoins)
      .bind(3, kEarnAllowanceCapMilli)
      .bind(4, a.now * 1000)
      .run();
  handle_.prepare("INSERT INTO refresh_tokens (token_hash, user_id, session_id, issued_at) VALUES (?1, ?2, ?3, ?4)")
      .bind(1, a.refresh_token_hash)
      .bind(2, a.user_id)
      .bind(3, a.session_id)
      .bind(4, a.now)
      .run();
  tx.commit();
}

// A live token is revoked and replaced by its successor. A token already rotated is either a
// repeat of the same request within the window, answered with the same successor, or a reuse,
// which ends the sign-in.
RefreshRotation SqliteStorage::rotate_refresh_token(const std::string& token_hash, const std::string& successor_hash,
                                                    std::int64_t now, std::int64_t reuse_window_s) {
  using Outcome = RefreshRotation::Outcome;
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  RefreshRotation out;
  auto row = handle_.prepare(
      "SELECT t.user_id, t.session_id, t.revoked_at, t.replaced_by, u.created_at "
      "FROM refresh_tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?1");
  row.bind(1, token_hash);
  // An unknown hash, or one whose user is gone, leaves with the default result and changes
  // nothing.
  if (!row.step()) return out;
  out.user_id = row.text(0);
  out.session_id = row.text(1);
  out.user_created_at = row.text(4);
  // revoked_at is NULL while a token is live, so a value here means it was rotated before.
  if (!row.is_null(2)) {
    // The window includes its last second: with a window of 60 and a token revoked at 1000, a
    // repeat at 1060 still counts and one at 1061 does not.
    bool in_window = now - row.integer(2) <= reuse_window_s;
    // A repeat must also name the successor stored at the first rotation, so the caller has to
    // arrive at the same successor hash each time it is given the same token.
    if (!in_window || row.is_null(3) || row.text(3) != successor_hash) {
      // A rotated token used again after its window: whoever holds it, the user or a thief,
      // may hold its successors too. Every token of the sign-in goes; the user signs in anew.
      handle_.prepare("DELETE FROM refresh_tokens WHERE session_id = ?1").bind(1, out.session_id).run();
      // Without this commit the guard would roll the deletion back on return and the session's
      // tokens would stay usable.
      tx.commit();
      return RefreshRotation{Outcome::already_used, {}, {}, {}, 0};
    }
    auto next = handle_.prepare("SELECT issued_at FROM refresh_tokens WHERE token_hash = ?1");
    next.bind(1, successor_hash);
    if (!next.step()) return RefreshRotation{Outcome::already_used, {}, {}, {}, 0};
    out.outcome = Outcome::repeated;
    // The repeat reports the successor's original issue time rather than now, so it matches the
    // first answer.
    out.issued_at = next.integer(0);
    return out;
  }
  // The old row stays, marked with its successor, for the check above. The purge further down
  // spares live tokens, because their NULL revoked_at never compares as smaller, and spares this
  // row, because it was revoked just now.
  handle_.prepare("UPDATE refresh_tokens SET revoked_at = ?1, replaced_by = ?2 WHERE token_hash = ?3")
      .bind(1, now)
      .bind(2, successor_hash)
      .bind(3, token_hash)
      .run();
  handle_.prepare("INSERT INTO refresh_tokens (token_hash, user_id, session_id, issued_at) VALUES (?1, ?2, ?3, ?4)")
      .bind(1, successor_hash)
      .bind(2, out.user_id)
      .bind(3, out.session_id)
      .bind(4, now)
      .run();
  // Rotated tokens are remembered so that a reuse is recognised, for a bounded time.
  handle_.prepare("DELETE FROM refresh_tokens WHERE session_id = ?1 AND revoked_at < ?2")
      .bind(1, out.session_id)
      .bind(2, now - kRotatedTokenMemorySeconds)
      .run();
  tx.commit();
  out.outcome = Outcome::rotated;
  out.issued_at = now;
  return out;
}

std::vector<Row> SqliteStorage::own_rows(std::string_view table, std::string_view uid) {
  // A single SELECT sees one consistent state without a transaction; the mutex is still needed
  // because all calls share one connection and its cached statements.
  std::lock_guard lock(mutex_);
  return read_own_rows(handle_, table, uid);
}

// Columns missing from the change keep their values. named_ms moves only when a username is sent
// that differs from the stored one; IS NOT also compares NULLs, and SQLite evaluates the
// assignments against the old row, so setting username in the same statement does not disturb the
// test. add_friend ranks equal names by named_ms.
void SqliteStorage::update_own_profile(std::string_view uid, const RowFilter& filter, const json::object& change) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  auto rows = read_own_rows(handle_, "profiles", uid);
  if (rows.empty() || !matches(rows.front(), filter)) return;  // not the caller's row: nothing changes
  // Fills two neighbouring parameters: a flag saying whether the key was sent, then its value. The
  // flag separates a missing key, which keeps the column, from an explicit null, which clears it.
  // For {"username": "Ann"}, ?1 is 1 and ?2 is 'Ann', while ?3 and ?5 are 0.
  auto text_or_null = [&](Statement& st, int flag_index, std::string_view key) {
    const json::value* val = change.if_contains(key);
    st.bind(flag_index, std::int64_t{val != nullptr});
    // Strings are stored as they are and objects as JSON text; a value of another type is bound as
    // NULL.
    if (val && val->is_string())
      st.bind(flag_index + 1, std::string_view(val->as_string()));
    else if (val && val->is_object())
      st.bind(flag_index + 1, json::serialize(*val));
    else
      st.bind_null(flag_index + 1);
  };
  // named_ms: when the profile took its name, in the store's clock (milliseconds since 1970).
  auto st = handle_.prepare(
      "UPDATE profiles SET "
      "named_ms   = CASE WHEN ?1 AND ?2 IS NOT username "
      "THEN CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) ELSE named_ms END, "
      "username   = CASE WHEN ?1 THEN ?2 ELSE username END, "
      "name_color = CASE WHEN ?3 THEN ?4 ELSE name_color END, "
      "settings   = CASE WHEN ?5 THEN ?6 ELSE settings END "
      "WHERE id = ?7");
  text_or_null(st, 1, "username");
  text_or_null(st, 3, "name_color");
  text_or_null(st, 5, "settings");
  st.bind(7, uid);
  st.run();
  tx.commit();
}

// A refusal returns before the commit, so the guard ends the transaction with nothing changed. The
// balance and the new item are committed together, so neither can be stored without the other.
Result<json::value> SqliteStorage::purchase_item(std::string_view uid, std::string_view item_id) {
  const CatalogItem* item = find_item(item_id);
  if (!item) return refusal(catalog_data::kUnknownItem);
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  if (owns(handle_, uid, item_id)) return refusal(catalog_data::kItemAlreadyOwned);
  auto wallet = handle_.prepare("SELECT coins, gems FROM profiles WHERE id = ?1");
  wallet.bind(1, uid);
  if (!wallet.step()) return refusal(catalog_data::kNoProfile);
  std::int64_t coins = wallet.integer(0), gems = wallet.integer(1);
  // A balance equal to the price is enough and leaves 0 coins.
  if (coins < item->price) return refusal(catalog_data::kNotEnoughCoins);
  coins -= item->price;
  // Writing the computed balance is sound because the IMMEDIATE transaction took the write lock
  // before the balance was read, so no other writer can have changed it since.
  handle_.prepare("UPDATE profiles SET coins = ?1 WHERE id = ?2").bind(1, coins).bind(2, uid).run();
  // The subquery gives the item the user's next seq, starting at 1 for an empty inventory. The
  // item arrives unequipped.
  handle_
      .prepare(
          "INSERT INTO inventory (user_id, item_id, equipped, seq) "
          "VALUES (?1, ?2, 0, (SELECT coalesce(max(seq), 0) + 1 FROM inventory WHERE user_id = ?1))")
      .bind(1, uid)
      .bind(2, item_id)
      .run();
  tx.commit();
  return json::value{{"coins", coins}, {"gems", gems}};
}

Result<void> SqliteStorage::equip_item(std::string_view uid, std::string_view item_id, bool equip) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  // Ownership is required for taking an item off as well as for putting it on.
  if (!owns(handle_, uid, item_id)) return refusal(catalog_data::kItemNotOwned);
  const CatalogItem* item = find_item(item_id);
  // Taking an item off, or equipping one that is not in the catalog or has no cosmetic slot,
  // leaves the other items alone.
  if (equip && item && is_cosmetic_slot(item->type)) {
    // One worn item per slot: equipping takes the flag off the slot's other items.
    for (const auto& other : catalog()) {
      // The loop goes by catalog entries of the same type; for those the user does not own, the
      // update matches no row.
      if (other.type != item->type || other.id == item->id) continue;
      handle_.prepare("UPDATE inventory SET equipped = 0 WHERE user_id = ?1 AND item_id = ?2")
          .bind(1, uid)
          .bind(2, other.id)
          .run();
    }
  }
  handle_.prepare("UPDATE inventory SET equipped = ?1 WHERE user_id = ?2 AND item_id = ?3")
      .bind(1, std::int64_t{equip ? 1 : 0})
      .bind(2, uid)
      .bind(3, item_id)
      .run();
  tx.commit();
  return {};
}

// Coins are limited by an allowance that refills with time, kept in thousandths of a coin: each
// elapsed millisecond adds one, so a full coin takes a second. Asking for more than the allowance
// covers is no refusal; the caller gets what fits, and the result is the new balance, not the
// credit.
Result<json::value> SqliteStorage::earn_coins(std::string_view uid, std::int64_t amount, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  auto row = handle_.prepare("SELECT coins, earn_allowance_milli, earn_updated_ms FROM profiles WHERE id = ?1");
  row.bind(1, uid);
  if (!row.step()) return refusal(catalog_data::kNoProfile);
  std::int64_t coins = row.integer(0), allowance = row.integer(1), updated = row.integer(2);
  // A clock that went backwards adds nothing rather than taking the allowance away.
  std::int64_t elapsed = std::max<std::int64_t>(0, now_ms - updated);
  // Elapsed time is capped before the addition, so a long absence cannot overflow the sum; the
  // outer cap then limits the total.
  allowance = std::min(kEarnAllowanceCapMilli, allowance + std::min(elapsed, kEarnAllowanceCapMilli));
  // Only whole coins are paid and the remainder is kept. With an allowance of 500 and 2600 ms
  // elapsed, 3100 is available: a request for 10 is credited 3 and leaves 100.
  std::int64_t credit = std::min(amount, allowance / 1000);
  allowance -= credit * 1000;
  coins += credit;
  // The stored time never moves back, otherwise the same stretch would refill the allowance twice
  // once the clock recovered. The row is written even when the credit is 0, and playtime grows by
  // the coins credited, not by the time elapsed.
  handle_
      .prepare(
          "UPDATE profiles SET coins = ?1, earn_allowance_milli = ?2, earn_updated_ms = ?3, playtime = playtime + ?4 "
          "WHERE id = ?5")
      .bind(1, coins)
      .bind(2, allowance)
      .bind(3, std::max(now_ms, updated))
      .bind(4, credit)
      .bind(5, uid)
      .run();
  tx.commit();
  return json::value(coins);
}

// Pays an achievement once: its id is the key in the profile's achievements object, with the time
// earned as the value. These coins do not draw on the allowance that earn_coins uses.
Result<json::value> SqliteStorage::earn_achievement(std::string_view uid, const Achievement& achievement,
                                                    std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  auto row = handle_.prepare("SELECT coins, achievements FROM profiles WHERE id = ?1");
  row.bind(1, uid);
  if (!row.step()) return refusal("no profile for this account");
  std::int64_t coins = row.integer(0);
  json::value stored = parse_stored_json(row.text(1)).value_or(json::object{});
  // Stored JSON may parse to something other than an object, which is treated as no achievements.
  json::object earned = stored.is_object() ? stored.get_object() : json::object{};
  // A repeated call succeeds with the unchanged balance and earned set to false, so a client may
  // send it again.
  if (earned.contains(achievement.id)) return json::value{{"coins", coins}, {"earned", false}};
  earned[achievement.id] = now_ms;
  coins += achievement.coins;
  // Coins and the achievement go into one UPDATE, so the reward and the mark that prevents a
  // second one are stored together.
  handle_.prepare("UPDATE profiles SET coins = ?1, achievements = ?2 WHERE id = ?3")
      .bind(1, coins)
      .bind(2, json::serialize(earned))
      .bind(3, uid)
      .run();
  tx.commit();
  return json::value{{"coins", coins}, {"earned", true}};
}

Result<json::value> SqliteStorage::friends(std::string_view uid) {
  std::lock_guard lock(mutex_);
  return friend_list(handle_, uid);
}

Result<json::value> SqliteStorage::add_friend(std::string_view uid, std::string_view name, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  // Names need not be unique: of several players with the same name, the one who took it last is
  // chosen, and the lowest id breaks a tie. With two taking it at 1000 and 2000, the second is
  // found.
  auto found =
      handle_.prepare("SELECT id FROM profiles WHERE username = ?1 AND id <> ?2 ORDER BY named_ms DESC, id LIMIT 1");
  found.bind(1, name).bind(2, uid);
  // The search leaves out the caller, so its own name is reported as such only when no other
  // player has it.
  if (!found.step()) {
    auto self = handle_.prepare("SELECT 1 FROM profiles WHERE id = ?1 AND username = ?2");
    self.bind(1, uid).bind(2, name);
    return refusal(self.step() ? "that is your own name" : "no player is called that");
  }
  std::string friend_id = found.text(0);
  if (linked(handle_, uid, friend_id)) return refusal("already on your list");
  if (list_full(handle_, uid)) return refusal("your friend list is full");
  // If the other player had already linked the caller, this link makes the friendship mutual, with
  // no separate answer needed.
  add_link(handle_, uid, friend_id, now_ms);
  // Read before the commit but on the same connection, so the list already includes the new link.
  json::value list = friend_list(handle_, uid);
  tx.commit();
  return list;
}

Result<json::value> SqliteStorage::answer_friend(std::string_view uid, std::string_view friend_id, bool accept,
                                                 std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  // An open request is a link from the friend to the caller with none going back; once the caller
  // has returned it, there is nothing left to answer.
  if (!linked(handle_, friend_id, uid) || linked(handle_, uid, friend_id)) return refusal("no such friend request");
  if (accept) {
    // A full list leaves the request open, so it can be accepted after another friend is removed.
    if (list_full(handle_, uid)) return refusal("your friend list is full");
    add_link(handle_, uid, friend_id, now_ms);
  } else {
    // Declining deletes the sender's own link, so the caller also vanishes from the sender's list.
    handle_.prepare("DELETE FROM friend_links WHERE user_id = ?1 AND friend_id = ?2")
        .bind(1, friend_id)
        .bind(2, uid)
        .run();
  }
  json::value list = friend_list(handle_, uid);
  tx.commit();
  return list;
}

// Both directions go at once, so this ends a friendship, withdraws a request or drops an incoming
// one. When no link exists nothing is deleted and the current list is still returned.
Result<json::value> SqliteStorage::remove_friend(std::string_view uid, std::string_view friend_id) {
  std::lock_guard lock(mutex_);
  Transaction tx(handle_);
  handle_
      .prepare("DELETE FROM friend_links WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)")
      .bind(1, uid)
      .bind(2, friend_id)
      .run();
  json::value list = friend_list(handle_, uid);
  tx.commit();
  return list;
}

// A single INSERT is atomic by itself, so no transaction guard is opened.
void SqliteStorage::add_report(const Report& r) {
  std::lock_guard lock(mutex_);
  handle_
      .prepare(
          "INSERT INTO reports (reporter, reported, reason, text, room, lines, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, r.reporter)
      .bind(2, r.reported)
      .bind(3, r.reason)
      .bind(4, r.text)
      .bind(5, r.room)
      .bind(6, json::serialize(r.lines))
      .bind(7, r.at)
      .run();
}

std::vector<Report> SqliteStorage::reports(std::size_t limit) {
  std::lock_guard lock(mutex_);
  auto st = handle_.prepare(
      "SELECT id, reporter, reported, reason, text, room, lines, at FROM reports ORDER BY id DESC LIMIT ?1");
  st.bind(1, static_cast<std::int64_t>(limit));
  std::vector<Report> out;
  while (st.step()) {
    // Lines that cannot be read back as an array become an empty one, so the rest of the report is
    // still returned.
    auto lines = parse_stored_json(st.text(6));
    out.push_back(Report{st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5),
                         lines && lines->is_array() ? lines->as_array() : json::array{}, st.integer(7)});
  }
  return out;
}

std::int64_t SqliteStorage::add_ban(const Ban& b) {
  std::lock_guard lock(mutex_);
  auto st = handle_.prepare("INSERT INTO bans (kind, target, reason, at, until) VALUES (?1, ?2, ?3, ?4, ?5)");
  st.bind(1, b.kind == Ban::Kind::account ? "account" : "address").bind(2, b.target).bind(3, b.reason).bind(4, b.at);
  // A ban without an end time is stored with NULL, which lift_ban and bans treat as never running
  // out.
  if (b.until)
    st.bind(5, *b.until);
  else
    st.bind_null(5);
  st.run();
  // last_insert_rowid belongs to the connection, so the mutex must cover both this query and the
  // INSERT, or another call's insert could supply the id.
  auto id = handle_.prepare("SELECT last_insert_rowid()");
  id.step();
  return id.integer(0);
}

// Only a ban still in force can be lifted: an unknown id, a ban already lifted or one that has run
// out yields false and keeps its record. A ban whose until equals now has already run out.
bool SqliteStorage::lift_ban(std::int64_t id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  handle_
      .prepare("UPDATE bans SET lifted_at = ?2 WHERE id = ?1 AND lifted_at IS NULL AND (until IS NULL OR until > ?2)")
      .bind(1, id)
      .bind(2, now)
      .run();
  // The count is that of the connection's latest write, so it must be read before the mutex is
  // released.
  return handle_.changes() > 0;
}

std::vector<Ban> SqliteStorage::bans(bool in_force_only, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // With the flag at 0, NOT ?1 is true for every row and the whole history is returned; with 1,
  // the same in-force test as in lift_ban applies. Newest bans come first.
  auto st = handle_.prepare(
      "SELECT id, kind, target, reason, at, until, lifted_at FROM bans "
      "WHERE NOT ?1 OR (lifted_at IS NULL AND (until IS NULL OR until > ?2)) ORDER BY id DESC");
  st.bind(1, std::int64_t{in_force_only}).bind(2, now);
  std::vector<Ban> out;
  while (st.step()) {
    Ban b{st.integer(0),
          st.text(1) == "account" ? Ban::Kind::account : Ban::Kind::address,
          st.text(2),
          st.text(3),
          st.integer(4),
          {},
          {}};
    // until and lifted_at stay unset for NULL, because integer would return 0 and make an endless
    // ban look long expired.
    if (!st.is_null(5)) b.until = st.integer(5);
    if (!st.is_null(6)) b.lifted_at = st.integer(6);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace kelto::db
