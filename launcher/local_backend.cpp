#include "local_backend.hpp"

#include "auth/secret_file.hpp"
#include "backend.hpp"
#include "config.hpp"
#include "data_backups.hpp"
#include "db/sqlite_storage.hpp"
#include "log.hpp"
#include "log_line.hpp"
#include "wall_clock.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace kd {

namespace fs = std::filesystem;

namespace {
constexpr auto kBackupPeriod = std::chrono::hours(1);

void back_up_logged(kelto::db::SqliteStorage& db, const fs::path& backups) {
  try {
    back_up(db, backups, kelto::unix_seconds_now());
  } catch (const std::exception& e) {
    log_to_stderr(std::string("Kelto Dovi could not back up its data: ") + e.what());
  }
}
}  // namespace

struct LocalBackend::Parts {
  kelto::Settings settings;
  DataRecovery recovery;
  std::unique_ptr<kelto::db::SqliteStorage> db;
  std::unique_ptr<kelto::Backend> backend;
  // The hourly copies, until the backend goes.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread backups;
};

LocalBackend::LocalBackend(const fs::path& folder, unsigned short port) : parts_(std::make_unique<Parts>()) {
  // The folder keeps every account of this computer and the key that signs their sessions.
  if (!fs::exists(folder)) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  const fs::path file = folder / "kelto.db", backups = folder / "backups";
  auto& recovery = parts_->recovery;
  recovery = recover_data_file(file, backups, kelto::unix_seconds_now());
  if (recovery.recovered) {
    log_to_stderr("Kelto Dovi found its data file unusable (" + recovery.why + "), kept it as " +
                  recovery.kept.string() + " and " +
                  (recovery.restored_from.empty() ? std::string("starts afresh: no good backup")
                                                  : "restored the backup of " + recovery.restored_from));
  }
  // The launcher logs no requests.
  kelto::log_requests(false);
  auto& settings = parts_->settings;
  settings.database = file.string();
  // Only the room page this launcher serves may call, read the answers or open room sockets.
  settings.allowed_origins = {"http://localhost:8000"};
  settings.threads = 1;
  settings.token_secret = kelto::load_or_create_secret(kelto::secret_file_for(file));
  parts_->db = std::make_unique<kelto::db::SqliteStorage>(file, settings.db_busy_timeout_ms);
  parts_->backend = std::make_unique<kelto::Backend>(settings, *parts_->db);
  auto& backend = *parts_->backend;
  if (backend.listen(settings.listen_address, port) && port != 0) {
    if (auto ec = backend.listen(settings.listen_address, 0)) throw std::system_error(ec, "cannot listen");
  }
  // Only requests to this computer's own names: a page on a name rebound to loopback reads nothing.
  // Set before the threads that read it start.
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
    settings.allowed_hosts.push_back(std::string(name) + ':' + std::to_string(backend.port()));
  }
  backend.start();
  back_up_logged(*parts_->db, backups);
  parts_->backups = std::thread([parts = parts_.get(), backups] {
    std::unique_lock lock(parts->mutex);
    while (!parts->wake.wait_for(lock, kBackupPeriod, [parts] { return parts->stopping; })) {
      lock.unlock();
      back_up_logged(*parts->db, backups);
      lock.lock();
    }
  });
}

LocalBackend::~LocalBackend() {
  {
    std::lock_guard lock(parts_->mutex);
    parts_->stopping = true;
  }
  parts_->wake.notify_all();
  if (parts_->backups.joinable()) parts_->backups.join();
  // Every request finished first, then the log folded into the data file: what is left on
  // disk is one file, as a backup or another program reads it best.
  parts_->backend.reset();
  try {
    parts_->db->with([](kelto::db::SqliteHandle& handle) { handle.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
  } catch (const std::exception& e) {
    log_to_stderr(std::string("Kelto Dovi could not checkpoint its data file: ") + e.what());
  }
}

const DataRecovery& LocalBackend::recovery() const { return parts_->recovery; }

unsigned short LocalBackend::port() const { return parts_->backend->port(); }

std::optional<unsigned short> LocalBackend::open_to_network(unsigned short port) {
  auto& backend = *parts_->backend;
  // False means the listener opened, so port 0 is tried only after the requested port fails.
  if (!backend.listen_network("0.0.0.0", port) || !backend.listen_network("0.0.0.0", 0)) return backend.network_port();
  return std::nullopt;
}

void LocalBackend::close_to_network() { parts_->backend->close_network(); }

std::size_t LocalBackend::players() const { return parts_->backend->players(); }

bool LocalBackend::remove_guest(const std::string& account) { return parts_->backend->ban_guest(account); }

}  // namespace kd
