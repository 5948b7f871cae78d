// Plugs the realtime service into the HTTP server (see realtime_hook.hpp): the WebSocket
// upgrade on /realtime/v1/websocket, the HTTP broadcast fallback and the stop.
#include "realtime_hook.hpp"

#include "auth/jwt.hpp"
#include "http/target.hpp"
#include "realtime/service.hpp"

#include <boost/beast/http/field.hpp>

#include <ctime>
#include <memory>
#include <random>

namespace kelto::realtime {

namespace http = boost::beast::http;

namespace {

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

std::uint64_t random_seed() {
  std::random_device rd;
  return (std::uint64_t(rd()) << 32) ^ rd();
}

}  // namespace

RealtimeHook make_hook(boost::asio::io_context&, const Settings& settings) {
  Auth auth;
  auth.publishable_key = settings.publishable_key;
  auth.check_token = [&settings](std::string_view token) -> std::optional<std::string> {
    auto check = verify_access_token(token, settings.token_secret, std::time(nullptr));
    if (check) return std::nullopt;
    return check.error().message;
  };
  auto service = std::make_shared<Service>(settings.realtime, std::move(auth), random_seed(), settings.redis);
  service->start();

  RealtimeHook hook;
  hook.on_websocket = [service](boost::beast::tcp_stream&& stream, HttpRequest&& upgrade) {
    service->accept(stream.release_socket(), std::move(upgrade));
  };
  hook.on_http_broadcast = [service, &settings](const HttpRequest& request) {
    std::string_view bearer = bearer_token(request[http::field::authorization]);
    if (!bearer.empty() && bearer != settings.publishable_key) {
      auto check = verify_access_token(bearer, settings.token_secret, std::time(nullptr));
      if (!check) return answer(request, http::status::unauthorized, check.error().message);
    }
    auto parsed = parse_http_broadcast(request.body(), settings.realtime);
    if (!parsed) return answer(request, http::status(parsed.error().status), parsed.error().message);
    service->deliver(std::move(*parsed));
    return answer(request, http::status::accepted, {});
  };
  hook.on_stop = [service] { service->stop(); };
  return hook;
}

}  // namespace kelto::realtime
