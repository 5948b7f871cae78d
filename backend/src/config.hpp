// Settings of kelto-backend: every knob is a command-line flag with an environment
// equivalent (the flag wins), listed by --help. Parsing is pure so it can be tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_error.hpp"
#include "http/client_address.hpp"
#include "realtime_limits.hpp"
#include "redis/endpoint.hpp"
#include "rtc/ice_servers.hpp"

namespace kelto {

// The key the room page carries; a deployment that changes it sets the same value here.
inline constexpr const char* kDefaultPublishableKey = "sb_publishable_keltodovi_local_default_key0001";

struct Settings {
  std::string listen_address = "127.0.0.1";
  unsigned short port = 54321;
  // A SQLite file path, or a postgres:// (postgresql://) URL that several nodes may share.
  std::string database = "var/kelto.db";
  std::string publishable_key = kDefaultPublishableKey;
  // Empty until start-up: then taken from the setting or from the secret file beside the
  // data file (generated on first start). Never logged.
  std::string token_secret;
  std::int64_t token_lifetime_s = 3600;
  // A refresh token just rotated is accepted again for this long and yields the same session.
  std::int64_t refresh_reuse_window_s = 10;
  double signup_per_hour = 30;
  double signup_burst = 30;
  // Sign-ups per hour for the whole server, whatever the address (also the burst).
  double signup_budget_per_hour = 1000;
  std::size_t max_body_bytes = 64 * 1024;
  unsigned threads = 2;
  int db_busy_timeout_ms = 1000;
  // Both set: HTTPS and WSS on the port (PEM: the certificate chain, and its key).
  std::filesystem::path tls_cert_file;
  std::filesystem::path tls_key_file;
  // Peers whose X-Forwarded-For / Forwarded headers name the client; empty: nobody's.
  std::vector<AddressRange> trusted_proxies;
  unsigned db_connections = 16;  // PostgreSQL only: pool size, one thread each, opened on demand
  // Origins whose pages may call the server: a request naming another origin is refused, and
  // CORS lets only these read the answers; empty: any.
  std::vector<std::string> allowed_origins;
  // The room's site at / beside the API (the server built with one); off for an API-only node.
  bool serve_site = true;
  // Names the Host header may give, "name" (with any port or none) or "name:port";
  // any other is refused, so a page on a name rebound to this server reads nothing. Empty: any.
  std::vector<std::string> allowed_hosts;
  // Open HTTP connections one client group may hold (auth/rate_limiter.hpp's client_group),
  // trusted proxies apart.
  std::size_t http_connections_per_address = 64;
  // How often each node reads the operator's bans from the store: a new ban takes effect
  // (and closes the banned member's sockets) within this time on every node.
  int ban_check_ms = 2000;
  // Reports one player may send per hour (also the burst).
  double reports_per_hour = 10;

  realtime::Limits realtime;
  // What /rtc/v1/ice-servers hands out. The secret is never logged.
  rtc::IceSettings ice;
  // The Redis the nodes of a cluster share; none for a node that works alone.
  std::optional<redis::Endpoint> redis;
};

// args: argv without the program name; env: returns the variable's value or nullopt. A
// refusal's message names the flag or variable and what is wrong with it.
using EnvLookup = std::optional<std::string> (*)(const char* name);
Result<Settings> parse_settings(const std::vector<std::string>& args, EnvLookup env);
bool asks_for_help(const std::vector<std::string>& args);  // --help or -h anywhere
// The flag at args[i], `--flag value` or `--flag=value`, and its value (i moves past a
// separate one); no value when the flag ends the list.
std::pair<std::string, std::optional<std::string>> next_flag(const std::vector<std::string>& args, std::size_t& i);
std::optional<std::string> process_env(const char* name);
bool is_postgres_url(std::string_view database);
// The database for a log line: a URL without its user, password and parameters.
std::string describe_database(const std::string& database);
std::string settings_help();

}  // namespace kelto
