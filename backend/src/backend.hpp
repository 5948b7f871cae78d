// One backend: accounts, tables, procedures and realtime rooms for `settings` over `db`,
// served by one HTTP listener from its own run loops. kelto-backend runs one on the main
// thread; the launcher carries one beside its site server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/rate_limiter.hpp"
#include "auth/sessions.hpp"
#include "config.hpp"
#include "db/storage.hpp"
#include "http/bans.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "realtime_hook.hpp"

namespace kelto {

// What the operators' server plugs into its backend (TLS on the port, rooms linked across
// nodes); the launcher's backend keeps the defaults: plain HTTP, rooms of its own.
struct BackendPlugins {
  ConnectionStarter start_connection = start_plain_connection;
  realtime::NodeLinkFactory node_link;
  const Site* site = nullptr;  // the site to serve beside the API; none for the launcher's backend
};

class Backend {
 public:
  // `settings` and `db` outlive the backend, and so does whatever `plugins` refer to.
  Backend(const Settings& settings, db::Storage& db, const BackendPlugins& plugins = {});
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Binds and listens (port 0: any free port); the error instead of throwing.
  boost::system::error_code listen(const std::string& address, unsigned short port);
  unsigned short port() const { return server_.port(); }
  boost::asio::io_context& io() { return io_; }
  RateLimiter& signup_limiter() { return signup_limiter_; }
  RateLimiter& signup_budget() { return signup_budget_; }

  // Serves on the calling thread and settings.threads - 1 more until stop().
  void run();
  // Serves on settings.threads threads of its own and returns at once.
  void start();
  // After start(): serves other machines too, on `address`:`port` (port 0: any free port),
  // until close_network(), which also ends their connections. Any thread.
  boost::system::error_code listen_network(const std::string& address, unsigned short port);
  unsigned short network_port() const { return network_server_.port(); }
  void close_network();
  // Removes a player on another computer for good: their account and the addresses they play
  // from are banned, and their connections end. False (and nothing banned) when the account
  // plays from this computer (the host itself) or not at all. Not from the backend's own threads.
  bool ban_guest(const std::string& account);
  // Open realtime connections: the players in the rooms.
  std::size_t players() const { return realtime_.open_connections ? realtime_.open_connections() : 0; }

  // Closes the listener and every realtime socket and leaves the run loops; a request being
  // handled finishes its transaction first. Safe from any thread, and more than once.
  void stop();

 private:
  // Reads the bans in force from the store every settings.ban_check_ms, then ends the
  // realtime connections they now keep out.
  void check_bans();

  const Settings& settings_;
  // The network listener answers whatever name the players' pages reach it by, and spends
  // sign-ups from budgets of its own: nobody on the network can use up this computer's.
  const Settings network_settings_;
  db::Storage& db_;
  Accounts accounts_;
  RateLimiter signup_limiter_;
  RateLimiter signup_budget_;
  RateLimiter network_signup_limiter_;
  RateLimiter network_signup_budget_;
  RateLimiter report_limiter_;
  BanList bans_;
  std::atomic<bool> reading_bans_{false};
  boost::asio::io_context io_;
  boost::asio::steady_timer ban_timer_;
  RealtimeHook realtime_;
  App app_;
  App network_app_;
  Server server_;
  Server network_server_;
  std::vector<std::thread> threads_;
};

}  // namespace kelto
