// Routes one HTTP request to the auth, table, procedure or realtime-fallback handler after
// the checks every request shares: the publishable key, the caller's token, the schema
// header and a JSON body where one is expected.
#pragma once

#include <string>
#include <string_view>

#include "auth/rate_limiter.hpp"
#include "auth/sessions.hpp"
#include "config.hpp"
#include "db/storage.hpp"
#include "http/bans.hpp"
#include "http/site.hpp"
#include "realtime_hook.hpp"
#include "request_target.hpp"

namespace kelto {

struct App {
  const Settings& settings;
  db::Storage& db;
  Accounts& accounts;
  RateLimiter& signup_limiter;  // per client_group() of the client address
  RateLimiter& signup_budget;   // one key for the whole server
  RateLimiter& report_limiter;  // per reporting account
  const BanList& bans;
  const RealtimeHook& realtime;
  const Site* site = nullptr;  // the site served beside the API, if any
};

inline constexpr std::string_view kWebSocketPath = "/realtime/v1/websocket";

// True when the request carries the publishable key (header `apikey` or query `apikey`).
bool has_publishable_key(const HttpRequest& req, const RequestTarget& target, const Settings& settings);

HttpResponse route(App& app, const HttpRequest& req, const std::string& client_address);

}  // namespace kelto
