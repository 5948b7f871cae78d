#include "local_backend.hpp"

#include "auth/secret_file.hpp"
#include "backend.hpp"
#include "config.hpp"
#include "db/sqlite_storage.hpp"
#include "log.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

namespace kd {

namespace fs = std::filesystem;

struct LocalBackend::Parts {
  kelto::Settings settings;
  std::unique_ptr<kelto::db::SqliteStorage> db;
  std::unique_ptr<kelto::Backend> backend;
};

LocalBackend::LocalBackend(const fs::path& folder, unsigned short port) : parts_(std::make_unique<Parts>()) {
  // The folder keeps every account of this computer and the key that signs their sessions.
  if (!fs::exists(folder)) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  // The launcher logs no requests.
  kelto::log_requests(false);
  auto& settings = parts_->settings;
  const fs::path file = folder / "kelto.db";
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
}

LocalBackend::~LocalBackend() = default;

unsigned short LocalBackend::port() const { return parts_->backend->port(); }

std::optional<unsigned short> LocalBackend::open_to_network(unsigned short port) {
  auto& backend = *parts_->backend;
  if (!backend.listen_network("0.0.0.0", port) || !backend.listen_network("0.0.0.0", 0)) return backend.network_port();
  return std::nullopt;
}

void LocalBackend::close_to_network() { parts_->backend->close_network(); }

std::size_t LocalBackend::players() const { return parts_->backend->players(); }

bool LocalBackend::remove_guest(const std::string& account) { return parts_->backend->ban_guest(account); }

}  // namespace kd
