// kelto-backend: reads its settings, opens (and migrates) the SQLite file or the PostgreSQL
// database, loads or creates the token secret (and the TLS certificate), then serves until
// SIGINT or SIGTERM. SIGHUP reloads the certificate.
// `kelto-backend backup ...` copies a data file instead (backup.hpp); `kelto-backend moderate ...`
// lists reports and gives or lifts bans (moderate.hpp).
#include <sys/stat.h>

#include <boost/asio/signal_set.hpp>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "auth/redis_bucket.hpp"
#include "auth/secret_file.hpp"
#include "backend.hpp"
#include "backup.hpp"
#include "config.hpp"
#include "db/postgres_storage.hpp"
#include "db/sqlite_storage.hpp"
#include "http/site.hpp"
#include "http/tls.hpp"
#include "log.hpp"
#include "moderate.hpp"
#include "os_files.hpp"
#include "realtime/cluster.hpp"

namespace kd {
// The site as embedded at build time (backend/CMakeLists.txt).
std::span<const EmbeddedFile> served_site();
}  // namespace kd

namespace {
bool is_loopback(const std::string& address) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}
}  // namespace

int main(int argc, char** argv) {
  using namespace kelto;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "backup") return run_backup({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "moderate") return run_moderate({args.begin() + 1, args.end()});
  if (asks_for_help(args)) {
    std::cout << settings_help();
    return 0;
  }
  Result<Settings> parsed = parse_settings(args, process_env);
  if (!parsed) {
    std::cerr << "kelto-backend: " << parsed.error().message << "\n";
    return 2;
  }
  Settings settings = std::move(*parsed);
  os_files::raise_open_files_limit();
  bool postgres = is_postgres_url(settings.database);
  // Every node must sign and check sessions with one secret; a secret made up by one node
  // would sign its players out on all the others.
  if (postgres && settings.token_secret.empty()) {
    std::cerr << "kelto-backend: a PostgreSQL database needs --token-secret (or KELTO_TOKEN_SECRET), the same on "
                 "every node\n";
    return 2;
  }

  // The data file holds every account: it, its -wal and -shm, the secret beside it and the
  // folder made for them are the owner's alone.
  ::umask(077);
  try {
    std::unique_ptr<db::Storage> db;
    db::PostgresStorage* shared_store = nullptr;
    if (postgres) {
      auto store = std::make_unique<db::PostgresStorage>(settings.database, settings.db_connections);
      shared_store = store.get();
      db = std::move(store);
    } else {
      std::filesystem::path file(settings.database);
      if (auto dir = file.parent_path(); !dir.empty()) std::filesystem::create_directories(dir);
      if (settings.token_secret.empty()) settings.token_secret = load_or_create_secret(secret_file_for(file));
      db = std::make_unique<db::SqliteStorage>(file, settings.db_busy_timeout_ms);
    }

    std::optional<TlsCertificate> tls;
    if (!settings.tls_cert_file.empty()) tls.emplace(settings.tls_cert_file, settings.tls_key_file);

    std::optional<Site> site;
    if (settings.serve_site) site.emplace(kd::served_site(), settings.publishable_key, tls.has_value());

    BackendPlugins plugins;
    if (tls) plugins.start_connection = tls_connection_starter(*tls);
    if (site) plugins.site = &*site;
    if (settings.redis) plugins.node_link = realtime::cluster_link(*settings.redis);
    Backend backend(settings, *db, plugins);
    if (settings.redis) {
      backend.signup_limiter().share_through(std::make_unique<RedisBucket>(*settings.redis), "kelto:signup:");
      backend.signup_budget().share_through(std::make_unique<RedisBucket>(*settings.redis), "kelto:signup-budget:");
    }
    if (auto ec = backend.listen(settings.listen_address, settings.port)) {
      std::cerr << "kelto-backend: cannot listen on " << settings.listen_address << ":" << settings.port << ": "
                << ec.message() << "\n";
      return 1;
    }
    log_line(std::string("kelto-backend listening on ") + (tls ? "https://" : "http://") + settings.listen_address +
             ":" + std::to_string(backend.port()) + " (" + describe_database(settings.database) + ")");
    if (!tls && !is_loopback(settings.listen_address))
      log_line("warning: plain HTTP on " + settings.listen_address +
               ", which other machines can reach: access tokens, refresh tokens and chat travel in the clear; "
               "use --tls-cert/--tls-key or a TLS reverse proxy");

    // SIGHUP: a renewed certificate for the handshakes to come; open connections keep theirs.
    boost::asio::signal_set hangup(backend.io(), SIGHUP);
    std::function<void()> await_hangup = [&] {
      hangup.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        if (!tls)
          log_line("SIGHUP: no TLS certificate to reload");
        else if (auto why = tls->reload())
          log_line("SIGHUP: keeping the current TLS certificate: " + *why);
        else
          log_line("SIGHUP: TLS certificate reloaded");
        await_hangup();
      });
    };
    await_hangup();

    // Stop: the backend closes its listener and sockets; the data file is closed cleanly after.
    boost::asio::signal_set signals(backend.io(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      log_line("kelto-backend stopping");
      hangup.cancel();
      backend.stop();
    });
    backend.run();
    // Its pool threads still use the app and answer through the io_context: they stop first.
    if (shared_store) shared_store->stop();
  } catch (const std::exception& e) {
    std::cerr << "kelto-backend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
