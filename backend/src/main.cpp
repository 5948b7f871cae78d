// kelto-backend: reads its settings, opens (and migrates) the SQLite file or the PostgreSQL
// database, loads or creates the token secret, then serves until SIGINT or SIGTERM.
// `kelto-backend backup ...` copies a data file instead (backup.hpp).
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "auth/rate_limiter.hpp"
#include "auth/secret_file.hpp"
#include "auth/sessions.hpp"
#include "backup.hpp"
#include "config.hpp"
#include "db/postgres_storage.hpp"
#include "db/sqlite_storage.hpp"
#include "http/server.hpp"
#include "log.hpp"
#include "realtime_hook.hpp"

int main(int argc, char** argv) {
  using namespace kelto;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "backup") return run_backup({args.begin() + 1, args.end()});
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

    Accounts accounts(*db, settings);
    RateLimiter signup_limiter(settings.signup_per_hour, settings.signup_burst);
    RateLimiter signup_budget(settings.signup_budget_per_hour, settings.signup_budget_per_hour);
    if (settings.redis) signup_limiter.share_through(std::make_unique<RedisBucket>(*settings.redis), "kelto:signup:");
    if (settings.redis)
      signup_budget.share_through(std::make_unique<RedisBucket>(*settings.redis), "kelto:signup-budget:");
    boost::asio::io_context io(static_cast<int>(settings.threads));
    RealtimeHook realtime = realtime::make_hook(io, settings);
    App app{settings, *db, accounts, signup_limiter, signup_budget, realtime};
    Server server(io, app);
    if (auto ec = server.listen(settings.listen_address, settings.port)) {
      std::cerr << "kelto-backend: cannot listen on " << settings.listen_address << ":" << settings.port << ": "
                << ec.message() << "\n";
      return 1;
    }
    server.start();
    log_line("kelto-backend listening on http://" + settings.listen_address + ":" + std::to_string(server.port()) +
             " (" + describe_database(settings.database) + ")");

    // Stop: close the listener and the realtime sockets, then leave the run loops. A request
    // being handled finishes its transaction first; the data file is closed cleanly.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      log_line("kelto-backend stopping");
      server.stop();
      if (realtime.on_stop) realtime.on_stop();
      io.stop();
    });

    std::vector<std::thread> pool;
    for (unsigned i = 1; i < settings.threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    // Its pool threads still use the app and answer through the io_context: they stop first.
    if (shared_store) shared_store->stop();
  } catch (const std::exception& e) {
    std::cerr << "kelto-backend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
