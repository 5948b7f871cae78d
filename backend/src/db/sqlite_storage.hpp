// The default store: one SQLite file owned by this process, one handle used under a lock.
// SQLite serialises writers anyway, and every call here takes microseconds, so requests use
// it on their own thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "db/sqlite.hpp"
#include "db/storage.hpp"
#include "os_files.hpp"

namespace kelto::db {

// Keeps a second server off a data file in use: an exclusive hold on the file, apart from
// the byte-range locks SQLite takes, which readers such as a backup share. Taken before SQLite
// opens the file and released after it has closed it, since closing any descriptor of the
// file drops this process's byte-range locks on it.
class ServerFileLock {
 public:
  explicit ServerFileLock(const std::filesystem::path& file);
  ServerFileLock(const ServerFileLock&) = delete;
  ServerFileLock& operator=(const ServerFileLock&) = delete;

 private:
  os_files::ExclusiveFileLock lock_;
};

class SqliteStorage : public Storage {
 public:
  // Opens (creating) and migrates the file. A file in use by another server is refused, unless
  // `beside_server` (an operator's tool working on a running server's file, as SQLite allows),
  // and so (DbError::damaged) is one that fails SQLite's quick check, is empty, or is not ours.
  SqliteStorage(const std::filesystem::path& file, int busy_timeout_ms, bool beside_server = false);

  // Runs f with the handle under the lock (migrations, tests).
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(handle_);
  }

  void dispatch(std::function<void()> work) override { work(); }
  void ping() override;
  // A copy of the store as of now in the new file `to` (see SqliteHandle::copy_to).
  void copy_to(const std::filesystem::path& to);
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
  std::optional<ServerFileLock> file_lock_;  // declared first: outlives the handle
  std::mutex mutex_;
  SqliteHandle handle_;
};

}  // namespace kelto::db
