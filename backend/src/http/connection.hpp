// One HTTP connection in the style of Beast's async HTTP server example: (shake hands,) read
// a request with a bounded parser, answer, repeat while keep-alive holds, time out idle
// connections. The server's own (plain) connections and the TLS ones of http/tls_connection.cpp
// are this one template over two streams.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "auth/rate_limiter.hpp"
#include "http/client_address.hpp"
#include "http/responses.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log.hpp"
#include "realtime_hook.hpp"

namespace kelto {

class ClosableConnection {
 public:
  virtual ~ClosableConnection() = default;
  // Any thread: closes the socket, unless it has been handed on as a WebSocket.
  virtual void close_now() = 0;
};

struct ListenerConnections {
  std::atomic<bool> open{true};
  std::mutex mutex;
  std::vector<std::weak_ptr<ClosableConnection>> live;
  std::size_t prune_at = 64;
  // Open connections per client group, of those counted.
  std::unordered_map<std::string, std::size_t> per_group;

  // False once the listener is closed, or when `group` (empty: not counted) already holds
  // `limit` connections: the connection is closed at once. Else it counts until release().
  bool add(std::weak_ptr<ClosableConnection> connection, const std::string& group, std::size_t limit) {
    const std::lock_guard lock(mutex);
    if (!open) return false;
    if (!group.empty()) {
      if (auto it = per_group.find(group); it != per_group.end() && it->second >= limit) return false;
      ++per_group[group];
    }
    if (live.size() >= prune_at) {
      std::erase_if(live, [](const auto& c) { return c.expired(); });
      prune_at = std::max<std::size_t>(64, live.size() * 2);
    }
    live.push_back(std::move(connection));
    return true;
  }

  void release(const std::string& group) {
    const std::lock_guard lock(mutex);
    if (auto it = per_group.find(group); it != per_group.end() && --it->second == 0) per_group.erase(it);
  }

  void close_all() {
    std::vector<std::shared_ptr<ClosableConnection>> alive;
    {
      const std::lock_guard lock(mutex);
      open = false;
      for (const auto& c : live)
        if (auto s = c.lock()) alive.push_back(std::move(s));
      live.clear();
    }
    for (const auto& c : alive) c->close_now();
  }
};

}  // namespace kelto

namespace kelto::http_connection {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kShutdownTimeout = std::chrono::seconds(5);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

// What differs between a plain connection and one over TLS, specialised for each Stream:
//   static void handshake(Stream&, Then then);             then(error_code) once it is ready
//   static bool ends_connection(const beast::error_code&);  a read error of the layer itself
//   static UpgradedSocket release(Stream&, std::string& early_bytes);
//       lets go of the socket (and its session) for the realtime rooms; bytes of the
//       client's already taken off the socket are added to early_bytes
//   static void close(Stream&, Then then);                  then() once the layer has said goodbye
template <class Stream>
struct StreamLayer;

template <>
struct StreamLayer<beast::tcp_stream> {
  template <class Then>
  static void handshake(beast::tcp_stream&, Then then) {
    then(beast::error_code{});
  }
  static bool ends_connection(const beast::error_code&) { return false; }
  static UpgradedSocket release(beast::tcp_stream& stream, std::string&) {
    return UpgradedSocket{stream.release_socket(), {}};
  }
  template <class Then>
  static void close(beast::tcp_stream&, Then then) {
    then();
  }
};

// Stream is beast::tcp_stream, or a TLS stream over one (http/tls_connection.cpp).
template <class Stream>
class HttpConnection : public ClosableConnection, public std::enable_shared_from_this<HttpConnection<Stream>> {
  using Layer = StreamLayer<Stream>;

 public:
  HttpConnection(Stream&& stream, App& app, std::shared_ptr<ListenerConnections> listener)
      : stream_(std::move(stream)), strand_(stream_.get_executor()), app_(app), listener_(std::move(listener)) {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address();
    // A reverse proxy carries many clients' requests: its connections are not capped.
    const auto& proxies = app_.settings.trusted_proxies;
    if (!ec && std::none_of(proxies.begin(), proxies.end(), [&](const AddressRange& r) { return r.contains(peer_); }))
      group_ = client_group(peer_.to_string());
  }
  ~HttpConnection() override {
    if (counted_) listener_->release(group_);
  }

  // Counts the connection as one of its listener's; false when it must be closed instead.
  bool join_listener() {
    if (!listener_->add(this->weak_from_this(), group_, app_.settings.http_connections_per_address)) return false;
    counted_ = !group_.empty();
    return true;
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      beast::get_lowest_layer(self->stream_).expires_after(kIdleTimeout);
      Layer::handshake(self->stream_, [self](beast::error_code ec) {
        if (ec) return self->close();
        self->read();
      });
    });
  }

  void close_now() override {
    // Through the strand kept aside: once upgraded, the stream has been moved away.
    asio::post(strand_, [self = this->shared_from_this()] {
      if (!self->upgraded_) beast::get_lowest_layer(self->stream_).close();
    });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(app_.settings.max_body_bytes);
    beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpConnection::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof || Layer::ends_connection(ec))
      return close();
    auto started = std::chrono::steady_clock::now();
    if (ec) {
      // Unreadable or oversized request: answer and close, since the stream is out of step.
      HttpRequest dummy;
      dummy.version(11);
      dummy.keep_alive(false);
      if (parser_->is_header_done()) dummy.method(parser_->get().method());
      ApiError e{400, "PGRST400", "Malformed HTTP request", {}, {}};
      if (ec == http::error::body_limit) e = ApiError{413, "PGRST413", "Request body too large", {}, {}};
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        e = ApiError{431, "PGRST431", "Request headers too large", {}, {}};
      HttpResponse res = rest_error(dummy, e);
      restrict_cors(dummy, res, app_.settings.allowed_origins);
      res.keep_alive(false);
      bool known = parser_->is_header_done();
      log_request(known ? parser_->get().method_string() : "-", known ? parser_->get().target() : "-", res.result_int(),
                  std::chrono::steady_clock::now() - started);
      return write(std::move(res));
    }
    auto req = std::make_shared<HttpRequest>(parser_->release());
    std::string client =
        client_address(peer_, (*req)["X-Forwarded-For"], (*req)[http::field::forwarded], app_.settings.trusted_proxies)
            .to_string();
    if (beast::websocket::is_upgrade(*req)) {
      if (auto target = parse_request_target(req->target()); target && target->path == kWebSocketPath)
        return upgrade(std::move(*req), *target, client, started);
    }
    // The store decides where the request runs (a database pool thread, or right here); the
    // answer is written from this connection's strand either way.
    app_.db.dispatch([self = this->shared_from_this(), req, started, client = std::move(client)] {
      auto res = std::make_shared<HttpResponse>(route(self->app_, *req, client));
      asio::dispatch(self->stream_.get_executor(), [self, req, res, started] {
        log_request(req->method_string(), req->target(), res->result_int(), std::chrono::steady_clock::now() - started);
        self->write(std::move(*res));
      });
    });
  }

  void upgrade(HttpRequest&& req, const RequestTarget& target, const std::string& client,
               std::chrono::steady_clock::time_point started) {
    std::optional<HttpResponse> refusal;
    if (!host_allowed(req, app_.settings.allowed_hosts))
      refusal = rest_error(req, misdirected_request());
    else if (!has_publishable_key(req, target, app_.settings))
      refusal = rest_error(req, ApiError{401, "PGRST000", "Invalid API key", {}, {}});
    else if (!app_.realtime.on_websocket)
      refusal = rest_error(req, ApiError{404, "PGRST404", "Realtime is not available on this server", {}, {}});
    // Browsers apply no CORS to WebSockets but always name the page's origin; other clients
    // send none.
    else if (from_foreign_origin(req, app_.settings.allowed_origins))
      refusal = rest_error(req, foreign_origin());
    if (refusal) {
      refusal->keep_alive(false);
      log_request(req.method_string(), req.target(), refusal->result_int(), std::chrono::steady_clock::now() - started);
      return write(std::move(*refusal));
    }
    beast::get_lowest_layer(stream_).expires_never();
    upgraded_ = true;
    // What the client sent behind its request, already read off the stream.
    std::string early_bytes = beast::buffers_to_string(buffer_.data());
    UpgradedSocket upgraded = Layer::release(stream_, early_bytes);
    app_.realtime.on_websocket(std::move(upgraded), std::move(req), client, std::move(early_bytes));
  }

  void write(HttpResponse&& res) {
    auto sp = std::make_shared<HttpResponse>(std::move(res));
    http::async_write(stream_, *sp, [self = this->shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec || !sp->keep_alive()) return self->close();
      self->read();
    });
  }

  // The layer's goodbye first (bounded in time: a peer may never answer it), then the TCP
  // shutdown.
  void close() {
    beast::get_lowest_layer(stream_).expires_after(kShutdownTimeout);
    Layer::close(stream_, [self = this->shared_from_this()] { self->shutdown_send(); });
  }

  void shutdown_send() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Stream stream_;
  const asio::any_io_executor strand_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  App& app_;
  std::shared_ptr<ListenerConnections> listener_;
  bool upgraded_ = false;  // the socket has gone to the realtime service
  asio::ip::address peer_;
  std::string group_;     // what it is counted under; empty: a trusted proxy's, not counted
  bool counted_ = false;  // counted in listener_->per_group
};

// Serves `stream` as one of `listener`'s connections, unless the listener has closed.
template <class Stream>
void start(Stream&& stream, App& app, const std::shared_ptr<ListenerConnections>& listener) {
  auto connection = std::make_shared<HttpConnection<Stream>>(std::move(stream), app, listener);
  if (connection->join_listener()) connection->run();
}
}  // namespace kelto::http_connection
