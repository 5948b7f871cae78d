// Plugs the realtime service into the HTTP server (see realtime_hook.hpp): the WebSocket
// upgrade on /realtime/v1/websocket, the HTTP broadcast fallback and the stop.
#include "realtime_hook.hpp"

#include "auth/caller.hpp"
#include "auth/rate_limiter.hpp"
#include "http/bans.hpp"
#include "realtime/service.hpp"
#include "request_target.hpp"
#include "wall_clock.hpp"

#include <boost/beast/http/field.hpp>

#include <memory>
#include <random>

namespace kelto::realtime {

namespace http = boost::beast::http;

namespace {

// Builds a JSON reply in the request's HTTP version. An empty message leaves the body empty, as
// the 202 of a broadcast does; any other is escaped into {"message":"..."}. prepare_payload comes
// last because it sets the length headers from the finished body.
HttpResponse answer(const HttpRequest& request, http::status status, std::string message) {
  HttpResponse r{status, request.version()};
  r.set(http::field::content_type, "application/json");
  if (!message.empty()) {
    r.body() = "{\"message\":";
    append_json_string(r.body(), message);
    r.body() += '}';
  }
  r.prepare_payload();
  return r;
}

// random_device yields an unsigned int per call, so two draws are joined, one of them shifted into
// the upper 32 bits.
std::uint64_t random_seed() {
  std::random_device rd;
  return (std::uint64_t(rd()) << 32) ^ rd();
}

}  // namespace

RealtimeHook make_hook(boost::asio::io_context& io, const Settings& settings, const BanList& bans,
                       NodeLinkFactory link) {
  Auth auth;
  auth.caller_of = [&settings](std::string_view token) { return caller_of(token, settings); };
  auth.banned = [&bans](std::string_view uid, std::string_view address) -> std::optional<std::string> {
    if (auto ban = bans.find(uid, address, unix_seconds_now())) return banned_message(*ban);
    return std::nullopt;
  };
  // A server of one thread (the launcher's) runs its rooms on that thread too.
  auto service = std::make_shared<Service>(settings.realtime, std::move(auth), random_seed(), link,
                                           settings.threads == 1 ? &io : nullptr);
  service->start();

  RealtimeHook hook;
  // Each callback holds its own share of the service, so the rooms live as long as any one of them
  // is kept.
  hook.on_websocket = [service](UpgradedSocket&& connection, HttpRequest&& upgrade, std::string_view client_address,
                                std::string early_bytes) {
    service->accept(std::move(connection), std::move(upgrade), std::string(client_address), std::move(early_bytes));
  };
  // One limiter serves all HTTP broadcasts and is shared by pointer, so copies of the callback
  // draw on the same allowance.
  auto limiter = std::make_shared<RateLimiter>(settings.realtime.http_rate * 3600, settings.realtime.http_burst);
  hook.on_http_broadcast = [service, limiter, &settings, &bans](const HttpRequest& request,
                                                                std::string_view client_address) {
    // The address is checked first, so a flood is answered with 429 before any token is read or
    // body parsed. The ban check needs the user id and therefore follows the token check.
    if (!limiter->allow(client_group(client_address), RateLimiter::Clock::now()))
      return answer(request, http::status::too_many_requests, "too many broadcasts from this address");
    auto user = caller_of(bearer_token(request[http::field::authorization]), settings);
    if (!user) return answer(request, http::status::unauthorized, user.error().message);
    if (auto ban = bans.find(*user, client_address, unix_seconds_now()))
      return answer(request, http::status::forbidden, banned_message(*ban));
    // One bad message refuses the whole request here, before any of its messages is handed to the
    // service.
    auto parsed = parse_http_broadcast(request.body(), settings.realtime);
    if (!parsed) return answer(request, http::status(parsed.error().status), parsed.error().message);
    // The 202 says only that the request was taken: the reply does not depend on what the rooms
    // then do with each message.
    service->deliver(std::move(*parsed));
    return answer(request, http::status::accepted, {});
  };
  hook.on_stop = [service] { service->stop(); };
  hook.finish_remote_clients = [service] { service->finish_remote_clients(); };
  hook.open_connections = [service] { return service->open_connections(); };
  hook.finish_banned = [service] { service->finish_banned(); };
  hook.addresses_of = [service](std::string account, std::function<void(std::vector<std::string>)> done) {
    service->addresses_of(std::move(account), std::move(done));
  };
  return hook;
}

}  // namespace kelto::realtime
