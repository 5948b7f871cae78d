// Option table and parser for Settings.
#include "config.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace kelto {
namespace {

// One row of the table: a flag and a variable for the same setting, with the function that parses
// and stores its text. Both sources go through the same apply, so they accept the same values and
// refuse with the same words. shown may be left empty, and settings_help tests for that before
// calling it.
struct Option {
  // Compared whole, dashes included, with the part of the argument before any '='.
  const char* flag;
  const char* env;
  const char* value_name;
  const char* help;
  // Applies a textual value, or says why it cannot.
  std::function<Result<void>(Settings&, const std::string&)> apply;
  // The setting's value in `s` as --help shows it; --help prints Settings{}'s as the default.
  // None where the help tells the default in words.
  std::function<std::string(const Settings&)> shown = {};
};

// Prints with the stream's default six digits, which is enough for the short defaults --help
// shows: 3600.0 comes out as 3600 and 0.05 as 0.05, but 1234567.0 would read 1.23457e+06.
template <class T>
std::string shown(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
// Prints the bare count, the form the millisecond options read back: ten seconds show as 10000.
std::string shown(std::chrono::milliseconds value) { return shown(value.count()); }
// For a bool this overload wins over the template, which would print 1 or 0, texts the on|off
// options refuse. An int still goes to the template, since an exact match beats a conversion to
// bool.
std::string shown(bool on) { return on ? "on" : "off"; }

// A value the settings refuse: what is wrong with it (parse_settings names the flag).
Result<void> invalid(std::string message) { return ApiError{400, "invalid_setting", std::move(message), {}, {}}; }

// Reads the whole text as one number and writes `out` only on success, so a refused value leaves
// the setting as it was. from_chars skips no blanks and takes no plus sign, so " 80", "+80" and
// empty text are all refused. Both bounds are themselves allowed values.
template <class T>
Result<void> parse_number(const std::string& text, T& out, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Each test catches a different input. No digits, or a number T cannot hold such as 70000 for an
  // unsigned short, sets ec; leftover text as in "80x" leaves ptr short of end; the last two
  // compare with the bounds. A minus sign before an unsigned type is an error in ec too, so -1
  // does not wrap to a large number.
  if (ec != std::errc{} || ptr != end || value < min || value > max) {
    std::ostringstream msg;
    msg << "expected a number from " << min << " to " << max << ", got '" << text << "'";
    return invalid(msg.str());
  }
  out = value;
  return {};
}

// Parses into a plain number first, because parse_number cannot fill a duration. `out` changes
// only when that worked, and the caller gets parse_number's refusal unchanged.
Result<void> parse_millis(const std::string& text, std::chrono::milliseconds& out, long long min, long long max) {
  long long ms = 0;
  Result<void> parsed = parse_number<long long>(text, ms, min, max);
  if (parsed) out = std::chrono::milliseconds(ms);
  return parsed;
}

// `what` is the subject of the message, as in "the key path is empty". Empty text has to be
// refused because parse_settings takes an empty path to mean that the option was not given.
// Whether the file exists is not looked at here.
Result<void> set_path(std::filesystem::path& out, const std::string& text, const char* what) {
  if (text.empty()) return invalid(std::string(what) + " is empty");
  out = text;
  return {};
}

// A comma-separated list of stun:, turn: or turns: URLs (RFC 7064/7065 form, host and port,
// with an optional ?transport=udp|tcp).
Result<void> parse_ice_urls(const std::string& text, std::vector<std::string>& out) {
  // Collected apart and moved to `out` at the end, so a bad URL late in the list leaves the
  // earlier list whole.
  std::vector<std::string> urls;
  std::string_view rest = text;
  // Runs at least once, so empty text counts as one empty URL and is refused for lacking a scheme.
  // `last` is set before the URL is checked, when no comma is left to split at.
  for (bool last = false; !last;) {
    auto comma = rest.find(',');
    std::string_view url = rest.substr(0, comma);
    last = comma == std::string_view::npos;
    if (!last) rest = rest.substr(comma + 1);
    // The comparison is by case, so "TURN:host" is refused.
    bool scheme = url.starts_with("stun:") || url.starts_with("turn:") || url.starts_with("turns:");
    bool plain = std::all_of(url.begin(), url.end(), [](unsigned char c) {
      return std::isalnum(c) || std::string_view(".-:[]?=_").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (!scheme || !plain || url.size() > 200)
      return invalid("expected URLs like turn:turn.example.org:3478?transport=udp or stun:host:3478, got '" +
                     std::string(url) + "'");
    urls.emplace_back(url);
  }
  out = std::move(urls);
  return {};
}

// The items of a comma-separated list: as written (trimmed of blanks) and in lower case.
struct ListItem {
  // Quoted in refusals, so that the operator sees the spelling they typed.
  std::string written;
  // The form that is parsed and kept, so that names differing only in case come out the same.
  std::string lower;
};

// Splits at commas and returns at least one item: empty text gives one empty item, and "a," gives
// "a" and an empty one. Empty items are passed on, and both callers refuse them because they hold
// no host.
std::vector<ListItem> list_items(std::string_view rest) {
  std::vector<ListItem> items;
  while (true) {
    auto comma = rest.find(',');
    std::string_view trimmed = rest.substr(0, comma);
    // For an item of blanks alone find_first_not_of gives npos; min turns that into the item's
    // size, so everything is removed and nothing past the end.
    trimmed.remove_prefix(std::min(trimmed.size(), trimmed.find_first_not_of(' ')));
    // Keeps everything up to the last character that is not a blank: for "ab " that is position 1,
    // so 3 - 2 = 1 character goes. On an empty item find_last_not_of gives npos, and npos + 1
    // wraps to 0, so 0 characters are removed.
    trimmed.remove_suffix(trimmed.size() - std::min(trimmed.size(), trimmed.find_last_not_of(' ') + 1));
    std::string lower(trimmed);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    items.push_back({std::string(trimmed), std::move(lower)});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// "*" (any) or a comma-separated list of scheme://host[:port], kept in the form browsers
// send in Origin (lower case, no default port) so that a plain comparison matches.
Result<void> parse_origins(const std::string& text, std::vector<std::string>& out) {
  std::vector<std::string> origins;
  bool any = false;
  for (const auto& [written, item] : list_items(text)) {
    // The star is only remembered, not stored. A list of nothing but stars therefore ends as an
    // empty list in `out`.
    if (item == "*") {
      any = true;
      continue;
    }
    auto url = boost::urls::parse_absolute_uri(item);
    unsigned short port = 0;
    bool ok = url && (url->scheme() == "http" || url->scheme() == "https") && url->has_authority() &&
              !url->has_userinfo() && !url->encoded_host().empty() && url->encoded_path().empty() &&
              !url->has_query() && !url->has_fragment() &&
              (!url->has_port() || parse_number<unsigned short>(url->port(), port, 1, 65535));
    if (!ok)
      return invalid("expected origins like https://play.example.org or http://localhost:8000, got '" + written + "'");
    // Put together again from the parsed parts instead of copied, so that different spellings of
    // one origin end up as the same text.
    std::string origin(url->scheme());
    origin.append("://").append(url->encoded_host());
    if (port != 0 && port != (url->scheme() == "https" ? 443 : 80)) origin.append(":").append(std::to_string(port));
    origins.push_back(std::move(origin));
  }
  // Checked after the loop, so the star is refused beside an origin whichever of them comes first.
  if (any && !origins.empty()) return invalid("'*' cannot be combined with origins");
  out = std::move(origins);
  return {};
}

// A comma-separated list of host names, IPv4 addresses or bracketed IPv6 addresses, each with
// an optional port, kept in lower case as Host headers are compared.
Result<void> parse_hosts(const std::string& text, std::vector<std::string>& out) {
  std::vector<std::string> hosts;
  // The items are not const because the lower-case text is moved into `hosts` below.
  for (auto& [written, item] : list_items(text)) {
    auto authority = boost::urls::parse_authority(item);
    unsigned short port = 0;
    // The port only has to be valid here, and its number is not used afterwards. It stays in the
    // stored text as typed, so "play.example.org:443" keeps its port, unlike an origin in
    // parse_origins.
    bool ok = authority && !authority->has_userinfo() && !authority->encoded_host().empty() &&
              (!authority->has_port() || parse_number<unsigned short>(authority->port(), port, 1, 65535));
    if (!ok) return invalid("expected host names like play.example.org or localhost:54321, got '" + written + "'");
    hosts.push_back(std::move(item));
  }
  out = std::move(hosts);
  return {};
}

// Serves both --database and --data-file, which write the same field, so the one applied last
// wins. Among flags that is the later one on the command line; among variables it is
// KELTO_DATA_FILE, whose row comes second. The path or URL is stored as given.
Result<void> set_database(Settings& s, const std::string& v) {
  if (v.empty()) return invalid("the database is empty");
  s.database = v;
  return {};
}

// Built at the first call and kept until the program ends, so the pointers find_option returns
// stay valid. The order of the rows counts: it is the order of --help and the order in which the
// variables are applied.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"--listen", "KELTO_LISTEN", "ADDRESS", "address to listen on",
       [](Settings& s, const std::string& v) {
         s.listen_address = v;
         return Result<void>{};
       },
       [](const Settings& s) { return s.listen_address; }},
      {"--port", "KELTO_PORT", "PORT", "TCP port; 0 picks a free one",
       [](Settings& s, const std::string& v) { return parse_number<unsigned short>(v, s.port, 0, 65535); },
       [](const Settings& s) { return shown(s.port); }},
      {"--database", "KELTO_DATABASE", "PATH|URL",
       "SQLite data file (a relative path starts at the working directory), or a postgres:// URL several nodes "
       "can share",
       set_database, [](const Settings& s) { return s.database; }},
      {"--data-file", "KELTO_DATA_FILE", "PATH", "the same as --database (its older name)", set_database},
      {"--publishable-key", "KELTO_PUBLISHABLE_KEY", "KEY",
       "publishable key every request must carry; the default is the room page's",
       [](Settings& s, const std::string& v) {
         // caller_of takes this key to mean a client without a session, so it has to be a text a
         // client can send; an empty credential already has that meaning without it.
         if (v.empty()) return invalid("the publishable key is empty");
         s.auth.publishable_key = v;
         return Result<void>{};
       },
       [](const Settings& s) { return s.auth.publishable_key; }},
      {"--token-secret", "KELTO_TOKEN_SECRET", "SECRET",
       "access-token signing secret, at least 32 characters; required with PostgreSQL, the same on every node "
       "(SQLite's default: generated at first start and kept in <data file>.secret, mode 0600)",
       [](Settings& s, const std::string& v) {
         // Counts bytes: 31 are refused, 32 pass. The secret file has the same minimum in
         // kMinSecretChars, a separate constant, so a change here needs one there too. The message
         // leaves out the value, unlike those of parse_number, and the row has no `shown`, so this
         // secret is not printed by either.
         if (v.size() < 32) return invalid("the token secret needs at least 32 characters");
         s.auth.token_secret = v;
         return Result<void>{};
       }},
      {"--token-lifetime", "KELTO_TOKEN_LIFETIME", "SECONDS", "access-token lifetime",
       [](Settings& s, const std::string& v) {
         // From one second to 604800, a week. Zero is left out because verify_access_token wants
         // the expiry to lie after now. The type is spelled out because the bounds are plain ints,
         // and deducing T from them and the field would conflict.
         return parse_number<std::int64_t>(v, s.auth.token_lifetime_s, 1, 7 * 24 * 3600);
       },
       [](const Settings& s) { return shown(s.auth.token_lifetime_s); }},
      {"--refresh-reuse-window", "KELTO_REFRESH_REUSE_WINDOW", "SECONDS",
       "how long a just-rotated refresh token still yields the same new session",
       [](Settings& s, const std::string& v) {
         // The upper bound is one hour.
         return parse_number<std::int64_t>(v, s.auth.refresh_reuse_window_s, 0, 3600);
       },
       [](const Settings& s) { return shown(s.auth.refresh_reuse_window_s); }},
      {"--signup-rate-limit", "KELTO_SIGNUP_RATE_LIMIT", "PER_HOUR",
       "anonymous sign-ups per client address (IPv6: per /64; link-local IPv4: all together) and hour",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.signup_per_hour, 0.0, 1e9); },
       [](const Settings& s) { return shown(s.signup_per_hour); }},
      {"--signup-burst", "KELTO_SIGNUP_BURST", "COUNT", "sign-ups a client address may make at once",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.signup_burst, 1.0, 1e9); },
       [](const Settings& s) { return shown(s.signup_burst); }},
      {"--signup-budget", "KELTO_SIGNUP_BUDGET", "PER_HOUR",
       "anonymous sign-ups per hour for the whole server, from all addresses together",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.signup_budget_per_hour, 1.0, 1e9); },
       [](const Settings& s) { return shown(s.signup_budget_per_hour); }},
      {"--ban-check", "KELTO_BAN_CHECK", "MS",
       "how often the operator's bans are read from the store, so that a new one holds on every node",
       [](Settings& s, const std::string& v) { return parse_number<int>(v, s.ban_check_ms, 100, 600000); },
       [](const Settings& s) { return shown(s.ban_check_ms); }},
      {"--report-rate-limit", "KELTO_REPORT_RATE_LIMIT", "PER_HOUR", "player reports each account may send per hour",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.reports_per_hour, 1.0, 1e6); },
       [](const Settings& s) { return shown(s.reports_per_hour); }},
      {"--max-body", "KELTO_MAX_BODY", "BYTES", "largest request body accepted",
       [](Settings& s, const std::string& v) {
         // The largest value is 16777216 bytes, 16 MiB.
         return parse_number<std::size_t>(v, s.max_body_bytes, 256, 16 * 1024 * 1024);
       },
       [](const Settings& s) { return shown(s.max_body_bytes); }},
      {"--threads", "KELTO_THREADS", "COUNT", "threads serving requests",
       [](Settings& s, const std::string& v) { return parse_number<unsigned>(v, s.threads, 1, 64); },
       [](const Settings& s) { return shown(s.threads); }},
      {"--db-busy-timeout", "KELTO_DB_BUSY_TIMEOUT", "MS",
       "how long to wait for a locked data file before answering 503",
       [](Settings& s, const std::string& v) { return parse_number<int>(v, s.db_busy_timeout_ms, 0, 60000); },
       [](const Settings& s) { return shown(s.db_busy_timeout_ms); }},
      {"--tls-cert", "KELTO_TLS_CERT", "PATH",
       "PEM certificate chain: serve HTTPS and WSS (with --tls-key; SIGHUP reloads both files)",
       [](Settings& s, const std::string& v) { return set_path(s.tls_cert_file, v, "the certificate path"); }},
      {"--tls-key", "KELTO_TLS_KEY", "PATH", "PEM private key of --tls-cert",
       [](Settings& s, const std::string& v) { return set_path(s.tls_key_file, v, "the key path"); }},
      {"--trusted-proxies", "KELTO_TRUSTED_PROXIES", "LIST",
       "comma-separated addresses or CIDR ranges of reverse proxies whose X-Forwarded-For or Forwarded header "
       "names the client; none by default",
       [](Settings& s, const std::string& v) {
         // Only the message of parse_address_ranges is kept; its invalid_address code gives way to
         // invalid_setting. The new list replaces the old one, so a flag does not add to the
         // proxies the variable named.
         Result<std::vector<AddressRange>> ranges = parse_address_ranges(v);
         if (!ranges) return invalid(ranges.error().message);
         s.trusted_proxies = std::move(*ranges);
         return Result<void>{};
       }},
      {"--allowed-origins", "KELTO_ALLOWED_ORIGINS", "LIST",
       "comma-separated origins (scheme://host[:port]) whose pages may call the server, or * for any; requests "
       "from other pages are refused (default *)",
       [](Settings& s, const std::string& v) { return parse_origins(v, s.allowed_origins); }},
      {"--site", "KELTO_SITE", "on|off",
       "serve the room's site (the landing page, the room page, its models and libraries) at this "
       "server's own address (off for a node that only answers the API)",
       [](Settings& s, const std::string& v) {
         // Just these two words in lower case: "ON", "true" and "1" are refused. After this test,
         // a value that is not "on" can only be "off".
         if (v != "on" && v != "off") return invalid("expected on or off, got '" + v + "'");
         s.serve_site = v == "on";
         return Result<void>{};
       },
       [](const Settings& s) { return shown(s.serve_site); }},
      {"--allowed-hosts", "KELTO_ALLOWED_HOSTS", "LIST",
       "comma-separated names (host or host:port) requests may give in their Host header; a name without a port "
       "takes any; other requests are refused; any by default",
       [](Settings& s, const std::string& v) { return parse_hosts(v, s.allowed_hosts); }},
      {"--http-connections-per-address", "KELTO_HTTP_CONNECTIONS_PER_ADDRESS", "COUNT",
       "open HTTP connections one client address may hold (IPv6: its /64; link-local IPv4: all together; trusted "
       "proxies: any)",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.http_connections_per_address, 1, 1000000);
       },
       [](const Settings& s) { return shown(s.http_connections_per_address); }},
      {"--db-connections", "KELTO_DB_CONNECTIONS", "COUNT",
       "PostgreSQL connections, each served by its own thread and opened when first needed",
       [](Settings& s, const std::string& v) { return parse_number<unsigned>(v, s.db_connections, 1, 256); },
       [](const Settings& s) { return shown(s.db_connections); }},
      {"--realtime-max-frame", "KELTO_REALTIME_MAX_FRAME", "BYTES", "largest realtime message a client may send",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.max_frame_bytes, 1024, 16 * 1024 * 1024);
       },
       [](const Settings& s) { return shown(s.realtime.max_frame_bytes); }},
      {"--realtime-send-queue", "KELTO_REALTIME_SEND_QUEUE", "BYTES",
       "bytes queued for one slow realtime client before it is disconnected",
       [](Settings& s, const std::string& v) {
         // The upper bound is 4294967296 bytes, 4 GiB. The 1 is a std::size_t before the shift,
         // because shifting a 32-bit int by 32 is undefined.
         return parse_number<std::size_t>(v, s.realtime.send_queue_bytes, 4096, std::size_t{1} << 32);
       },
       [](const Settings& s) { return shown(s.realtime.send_queue_bytes); }},
      {"--realtime-max-channels", "KELTO_REALTIME_MAX_CHANNELS", "COUNT", "channels one realtime connection may join",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.max_channels, 1, 10000);
       },
       [](const Settings& s) { return shown(s.realtime.max_channels); }},
      {"--realtime-max-presence", "KELTO_REALTIME_MAX_PRESENCE", "BYTES", "largest tracked presence record",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.max_presence_meta_bytes, 16, 1024 * 1024);
       },
       [](const Settings& s) { return shown(s.realtime.max_presence_meta_bytes); }},
      {"--realtime-rate", "KELTO_REALTIME_RATE", "PER_SECOND",
       "realtime messages a connection may send per second; excess is dropped",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.message_rate, 0.1, 1e6); },
       [](const Settings& s) { return shown(s.realtime.message_rate); }},
      {"--realtime-burst", "KELTO_REALTIME_BURST", "COUNT", "realtime messages a connection may send at once",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.message_burst, 1.0, 1e6); },
       [](const Settings& s) { return shown(s.realtime.message_burst); }},
      {"--realtime-flood-drops", "KELTO_REALTIME_FLOOD_DROPS", "COUNT",
       "dropped messages within the flood window that close a connection",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.flood_drops, 1, 1000000);
       },
       [](const Settings& s) { return shown(s.realtime.flood_drops); }},
      {"--realtime-flood-window", "KELTO_REALTIME_FLOOD_WINDOW", "MS", "the flood window",
       [](Settings& s, const std::string& v) { return parse_millis(v, s.realtime.flood_window, 100, 3600000); },
       [](const Settings& s) { return shown(s.realtime.flood_window); }},
      {"--realtime-idle-timeout", "KELTO_REALTIME_IDLE_TIMEOUT", "MS",
       "a realtime connection silent this long is closed and its presence leaves",
       [](Settings& s, const std::string& v) { return parse_millis(v, s.realtime.idle_timeout, 100, 86400000); },
       [](const Settings& s) { return shown(s.realtime.idle_timeout); }},
      {"--realtime-join-rate", "KELTO_REALTIME_JOIN_RATE", "PER_SECOND",
       "channel joins this server accepts a second; more are refused and retried by the client",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.join_rate, 0.1, 1e6); },
       [](const Settings& s) { return shown(s.realtime.join_rate); }},
      {"--realtime-join-burst", "KELTO_REALTIME_JOIN_BURST", "COUNT", "channel joins this server accepts at once",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.join_burst, 1.0, 1e6); },
       [](const Settings& s) { return shown(s.realtime.join_burst); }},
      {"--redis", "KELTO_REDIS", "URL",
       "redis://[[user]:password@]host[:port][/db] shared by the nodes of a cluster: rooms and sign-up limits span "
       "every node using it (none by default: the node works alone)",
       [](Settings& s, const std::string& v) {
         // As with the proxies, the message is passed on under invalid_setting, and parse_settings
         // puts the name of the flag or variable in front of it.
         Result<redis::Endpoint> endpoint = redis::parse_url(v);
         if (!endpoint) return invalid(endpoint.error().message);
         s.redis = std::move(*endpoint);
         return Result<void>{};
       }},
      {"--realtime-http-messages", "KELTO_REALTIME_HTTP_MESSAGES", "COUNT",
       "messages one HTTP broadcast request may carry",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.max_http_messages, 1, 100000);
       },
       [](const Settings& s) { return shown(s.realtime.max_http_messages); }},
      {"--realtime-presence-rate", "KELTO_REALTIME_PRESENCE_RATE", "PER_SECOND",
       "presence updates a realtime connection may send per second; excess is refused",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.presence_rate, 0.01, 1e6); },
       [](const Settings& s) { return shown(s.realtime.presence_rate); }},
      {"--realtime-presence-burst", "KELTO_REALTIME_PRESENCE_BURST", "COUNT",
       "presence updates a realtime connection may send at once",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.presence_burst, 1.0, 1e6); },
       [](const Settings& s) { return shown(s.realtime.presence_burst); }},
      {"--realtime-connections-per-address", "KELTO_REALTIME_CONNECTIONS_PER_ADDRESS", "COUNT",
       "open realtime connections one client address may hold",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.connections_per_address, 1, 1000000);
       },
       [](const Settings& s) { return shown(s.realtime.connections_per_address); }},
      {"--realtime-http-rate", "KELTO_REALTIME_HTTP_RATE", "PER_SECOND",
       "HTTP broadcast requests per second per client address",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.http_rate, 0.01, 1e6); },
       [](const Settings& s) { return shown(s.realtime.http_rate); }},
      {"--realtime-http-burst", "KELTO_REALTIME_HTTP_BURST", "COUNT",
       "HTTP broadcast requests a client address may make at once",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.http_burst, 1.0, 1e6); },
       [](const Settings& s) { return shown(s.realtime.http_burst); }},
      {"--realtime-room-rules", "KELTO_REALTIME_ROOM_RULES", "on|off",
       "room rules: players speak only for themselves, kicks need the room's votes",
       [](Settings& s, const std::string& v) {
         // Takes the same two words as --site, with no other spelling.
         if (v != "on" && v != "off") return invalid("expected on or off, got '" + v + "'");
         s.realtime.room_rules.enabled = v == "on";
         return Result<void>{};
       },
       [](const Settings& s) { return shown(s.realtime.room_rules.enabled); }},
      {"--realtime-spoof-drops", "KELTO_REALTIME_SPOOF_DROPS", "COUNT",
       "messages dropped for speaking as another player, within the spoof window, that close the "
       "connection",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.room_rules.spoof_drops, 1, 1000000);
       },
       [](const Settings& s) { return shown(s.realtime.room_rules.spoof_drops); }},
      {"--realtime-spoof-window", "KELTO_REALTIME_SPOOF_WINDOW", "MS", "the spoof window",
       [](Settings& s, const std::string& v) {
         // From a tenth of a second to one hour, the same range as the flood window.
         return parse_millis(v, s.realtime.room_rules.spoof_window, 100, 3600000);
       },
       [](const Settings& s) { return shown(s.realtime.room_rules.spoof_window); }},
      {"--realtime-vote-window", "KELTO_REALTIME_VOTE_WINDOW", "MS",
       "how long a vote to kick stays open from its first vote",
       [](Settings& s, const std::string& v) {
         // From one second to one hour; the lower bound is ten times that of the flood and spoof
         // windows.
         return parse_millis(v, s.realtime.room_rules.vote_window, 1000, 3600000);
       },
       [](const Settings& s) { return shown(s.realtime.room_rules.vote_window); }},
      {"--realtime-vote-ban", "KELTO_REALTIME_VOTE_BAN", "MS",
       "how long an account voted out of a room may not join it again",
       [](Settings& s, const std::string& v) { return parse_millis(v, s.realtime.room_rules.vote_ban, 0, 86400000); },
       [](const Settings& s) { return shown(s.realtime.room_rules.vote_ban); }},
      {"--realtime-newcomer", "KELTO_REALTIME_NEWCOMER", "MS",
       "how long after joining a room a member's votes to kick count nothing",
       [](Settings& s, const std::string& v) { return parse_millis(v, s.realtime.room_rules.newcomer, 0, 3600000); },
       [](const Settings& s) { return shown(s.realtime.room_rules.newcomer); }},
      {"--realtime-key-grace", "KELTO_REALTIME_KEY_GRACE", "MS",
       "how long a presence key stays its user's after its member left, for that user alone to take back",
       [](Settings& s, const std::string& v) { return parse_millis(v, s.realtime.room_rules.key_grace, 0, 3600000); },
       [](const Settings& s) { return shown(s.realtime.room_rules.key_grace); }},
      {"--realtime-interest-threshold", "KELTO_REALTIME_INTEREST_THRESHOLD", "COUNT",
       "rooms of more members than this send each member the states of its nearest players at the full rate "
       "and the others' at the far rate; 0 sends every state to everyone",
       [](Settings& s, const std::string& v) {
         // 0 has to be accepted here, because it is the value that turns the thinning of states
         // off.
         return parse_number<std::size_t>(v, s.realtime.interest.threshold, 0, 1000000);
       },
       [](const Settings& s) { return shown(s.realtime.interest.threshold); }},
      {"--realtime-interest-near", "KELTO_REALTIME_INTEREST_NEAR", "COUNT",
       "in such rooms, how many nearest players a member hears at the full rate",
       [](Settings& s, const std::string& v) {
         return parse_number<std::size_t>(v, s.realtime.interest.near_count, 0, 1000000);
       },
       [](const Settings& s) { return shown(s.realtime.interest.near_count); }},
      {"--realtime-interest-radius", "KELTO_REALTIME_INTEREST_RADIUS", "METRES",
       "only players within this distance count as near",
       [](Settings& s, const std::string& v) { return parse_number<double>(v, s.realtime.interest.radius, 0, 1e5); },
       [](const Settings& s) { return shown(s.realtime.interest.radius); }},
      {"--realtime-interest-far-rate", "KELTO_REALTIME_INTEREST_FAR_RATE", "PER_SECOND",
       "states of the other players reach a member this often",
       [](Settings& s, const std::string& v) {
         // The bounds are one state every 20 seconds (0.05) and one every 80 milliseconds (12.5).
         return parse_number<double>(v, s.realtime.interest.far_rate, 0.05, 12.5);
       },
       [](const Settings& s) { return shown(s.realtime.interest.far_rate); }},
      {"--turn-urls", "KELTO_TURN_URLS", "LIST",
       "comma-separated STUN/TURN URLs that /rtc/v1/ice-servers hands to signed-in pages for their voice calls "
       "(none by default: players on one computer or network need none)",
       [](Settings& s, const std::string& v) { return parse_ice_urls(v, s.ice.urls); }},
      {"--turn-secret", "KELTO_TURN_SECRET", "SECRET",
       "the TURN server's static-auth-secret: TURN credentials are then made for each page (prefer the variable, "
       "which other users cannot see)",
       [](Settings& s, const std::string& v) {
         // Counts bytes, with half the minimum of the token secret. As there, the message does not
         // repeat the value and the row has no `shown`.
         if (v.size() < 16) return invalid("the TURN secret needs at least 16 characters");
         s.ice.secret = v;
         return Result<void>{};
       }},
      {"--turn-ttl", "KELTO_TURN_TTL", "SECONDS", "how long a TURN credential is valid",
       [](Settings& s, const std::string& v) {
         // The longest is 604800 seconds, a week, the same limit as for access tokens.
         return parse_number<std::int64_t>(v, s.ice.credential_ttl_s, 1, 7 * 86400);
       },
       [](const Settings& s) { return shown(s.ice.credential_ttl_s); }},
  };
  return table;
}

// Null when no row has this flag. --help has no row either, so parse_settings would call it an
// unknown option: asks_for_help has to be tried before it.
const Option* find_option(const std::string& flag) {
  for (const auto& o : options())
    if (flag == o.flag) return &o;
  return nullptr;
}

}  // namespace

// Tells an unset variable from one set to empty text. parse_settings applies the empty one like
// any other value, so an empty KELTO_PORT is refused and does not mean the default. The text is
// copied because what getenv points to may change when the environment does.
std::optional<std::string> process_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string{v};
  return std::nullopt;
}

bool is_postgres_url(std::string_view database) {
  return database.starts_with("postgres://") || database.starts_with("postgresql://");
}

std::string describe_database(const std::string& database) {
  if (!is_postgres_url(database)) return "data file " + database;
  auto url = boost::urls::parse_uri(database);
  // A URL that does not parse is not repeated, since there is no telling which part of it is the
  // password.
  if (!url) return "PostgreSQL";
  return "PostgreSQL " + std::string(url->encoded_host_and_port()) + std::string(url->encoded_path());
}

// Looks at every argument, values included, so "--database --help" asks for help as well.
// "--help=on" does not, as the whole argument must match.
bool asks_for_help(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// Reads the flag at args[i], which must exist, and leaves i on the last argument it used, so the
// caller's own ++i reaches the next flag. "--port=80" uses one argument and "--port 80" two.
std::pair<std::string, std::optional<std::string>> next_flag(const std::vector<std::string>& args, std::size_t& i) {
  std::string flag = args[i];
  // Splits at the first '=' only, so a value may hold more of them, as a URL with a query does.
  // "--port=" gives an empty value, which is not the same as a missing one: apply gets to judge
  // it.
  if (auto eq = flag.find('='); eq != std::string::npos) return {flag.substr(0, eq), flag.substr(eq + 1)};
  if (i + 1 >= args.size()) return {flag, std::nullopt};
  // The next argument is the value whatever it looks like: in "--port --threads" the port is given
  // "--threads", which parse_number then refuses.
  return {flag, args[++i]};
}

// Starts from the defaults, then applies the variables, then the flags from left to right, each
// write replacing the one before. So --port beats KELTO_PORT, and of two --port flags the second
// holds. The first refusal ends the parsing, which means a bad variable is an error even when a
// flag would have replaced it.
Result<Settings> parse_settings(const std::vector<std::string>& args, EnvLookup env) {
  auto refuse = [](std::string message) { return ApiError{400, "invalid_setting", std::move(message), {}, {}}; };
  Settings s;
  for (const auto& o : options()) {
    if (auto v = env(o.env)) {
      if (auto applied = o.apply(s, *v); !applied) return refuse(std::string{o.env} + ": " + applied.error().message);
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto [flag, value] = next_flag(args, i);
    const Option* o = find_option(flag);
    if (!o) return refuse("unknown option '" + flag + "' (see --help)");
    if (!value) return refuse(flag + " needs a value");
    // Puts the flag in front of the reason: "--port: expected a number from 0 to 65535, got
    // '70000'".
    if (auto applied = o->apply(s, *value); !applied) return refuse(flag + ": " + applied.error().message);
  }
  // Has to wait until both sources are read, because the certificate may come from a variable and
  // the key from a flag.
  if (s.tls_cert_file.empty() != s.tls_key_file.empty()) return refuse("--tls-cert and --tls-key go together");
  // The token secret may still be empty at this point; no option fills it in by default.
  return s;
}

// Walks the same table the parser uses, so a new row shows up here without further work.
std::string settings_help() {
  // The defaults come from a fresh Settings, so the text does not change with the variables set in
  // the environment.
  const Settings defaults;
  std::ostringstream out;
  out << "Usage: kelto-backend [OPTION VALUE]...\n"
         "       kelto-backend backup --data-file FILE --to COPY   (see kelto-backend backup --help)\n"
         "Accounts, tables, procedures and realtime rooms for Kelto Dovi over HTTP.\n"
         "Each option may also come from the environment variable shown; flags win.\n\n";
  for (const auto& o : options()) {
    out << "  " << o.flag << " " << o.value_name << "  (" << o.env << ")\n      " << o.help;
    // Rows without `shown`, such as the secrets and the lists, print no default. The test is
    // needed, since calling an empty std::function throws.
    if (o.shown) out << " (default " << o.shown(defaults) << ")";
    out << "\n";
  }
  out << "  --help\n      print this text\n";
  return out.str();
}

}  // namespace kelto
