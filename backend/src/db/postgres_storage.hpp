// The shared store: PostgreSQL, reached through a pool of connections, each owned by one
// worker thread. A request runs on a pool thread as one pipelined round trip, under the
// caller's role and claims, so the database's own row rules and grants decide what it may
// touch; the schema comes from the SQL migrations of backend/sql, applied at start.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/postgres.hpp"
#include "db/storage.hpp"

namespace kelto::db {

// Applies the migrations the database lacks, one transaction each, then writes this build's
// catalog and procedures (backend/sql/every_start), under an advisory lock so nodes starting
// together take turns. Throws DbError, also for a database migrated by a newer build.
void migrate_postgres(PgConnection& conn);

class PostgresStorage : public Storage {
 public:
  // Connects once to migrate (throws DbError when that fails), then starts `connections`
  // pool threads, which connect on their first request.
  PostgresStorage(std::string url, unsigned connections);
  ~PostgresStorage() override;
  // Finishes the requests being served, drops the queued ones and joins the pool.
  void stop();

  void dispatch(std::function<void()> work) override;
  void ping() override;
  void create_account(const NewAccount& account) override;
  RefreshRotation rotate_refresh_token(const std::string& token_hash, const std::string& successor_hash,
                                       std::int64_t now, std::int64_t reuse_window_s) override;
  std::vector<Row> own_rows(std::string_view table, std::string_view uid) override;
  void update_own_profile(std::string_view uid, const RowFilter& filter, const boost::json::object& change) override;
  Result<boost::json::value> purchase_item(std::string_view uid, std::string_view item_id) override;
  Result<void> equip_item(std::string_view uid, std::string_view item_id, bool equip) override;
  Result<boost::json::value> earn_coins(std::string_view uid, std::int64_t amount, std::int64_t now_ms) override;
  Result<boost::json::value> earn_achievement(std::string_view uid, const Achievement& achievement,
                                              std::int64_t now_ms) override;
  Result<boost::json::value> friends(std::string_view uid) override;
  Result<boost::json::value> add_friend(std::string_view uid, std::string_view name, std::int64_t now_ms) override;
  Result<boost::json::value> answer_friend(std::string_view uid, std::string_view friend_id, bool accept,
                                           std::int64_t now_ms) override;
  Result<boost::json::value> remove_friend(std::string_view uid, std::string_view friend_id) override;
  void add_report(const Report& report) override;
  std::vector<Report> reports(std::size_t limit) override;
  std::int64_t add_ban(const Ban& ban) override;
  bool lift_ban(std::int64_t id, std::int64_t now) override;
  std::vector<Ban> bans(bool in_force_only, std::int64_t now) override;

 private:
  void work();
  PgConnection& connection();  // the calling pool thread's own, (re)connected as needed

  std::string url_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> pool_;
};

}  // namespace kelto::db
