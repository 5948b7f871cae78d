// The seam between the HTTP core and the realtime module (backend/src/realtime, library
// kelto_realtime). The core builds and serves without it; when the library is linked,
// main() calls realtime::make_hook once before the server accepts and installs the result.
//
// How the core uses the hook:
// - It runs one io_context on Settings::threads threads. Every connection lives on its own
//   strand (asio::make_strand(io)); the hook's handlers are called on that strand, so they
//   must not block, and state shared between connections (rooms) needs its own strand or lock.
// - Before calling a handler the core has already checked the publishable key (header
//   `apikey`, or the query parameter `apikey`, which the websocket URL and the 2.120 broadcast
//   fallback carry), answered CORS preflights and bounded the body by Settings::max_body_bytes.
// - GET /realtime/v1/websocket with an Upgrade: websocket header goes to on_websocket, which
//   takes over the stream (its timeouts are still armed: call expires_never() or set your own)
//   and the parsed upgrade request, e.g.
//       websocket::stream<beast::tcp_stream> ws(std::move(stream));
//       ws.async_accept(req, ...);
//   The core writes no log line for it; the module logs what it wants with log_request().
// - POST /realtime/v1/api/broadcast (any query string) goes to on_http_broadcast, whose
//   response the core sends with CORS headers added and logs like any request.
// - on_stop runs on SIGINT/SIGTERM, after the listener has closed; close every socket.
// - To check a user token in a join use verify_access_token (auth/jwt.hpp) with
//   Settings::token_secret; a token equal to Settings::publishable_key means "no user".
// - Boost.JSON's implementation is compiled into kelto_backend_core: link it, never include
//   <boost/json/src.hpp> again.
// A handler left empty makes the core answer 404 for its path.
#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "config.hpp"

namespace kelto {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct RealtimeHook {
  std::function<void(boost::beast::tcp_stream&& stream, HttpRequest&& upgrade)> on_websocket;
  std::function<HttpResponse(const HttpRequest& request)> on_http_broadcast;
  std::function<void()> on_stop;
};

namespace realtime {
// Defined by kelto_realtime. `settings` outlives the hook (it lives for the whole run).
RealtimeHook make_hook(boost::asio::io_context& io, const Settings& settings);
}  // namespace realtime

}  // namespace kelto
