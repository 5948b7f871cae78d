// HttpConnection loop in the style of Beast's async HTTP server example: (shake hands,) read
// a request with a bounded parser, answer, repeat while keep-alive holds, time out idle
// connections.
#include "http/server.hpp"

#include <openssl/err.h>

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/client_address.hpp"
#include "http/responses.hpp"
#include "log.hpp"

namespace kelto {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kShutdownTimeout = std::chrono::seconds(5);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

class ClosableConnection {
 public:
  virtual ~ClosableConnection() = default;
  // Any thread: closes the socket, unless it has been handed on as a WebSocket.
  virtual void close_now() = 0;
};

}  // namespace

// The connections one listener accepted, so that closing the listener closes them too.
struct Server::Connections {
  std::atomic<bool> open{true};
  std::mutex mutex;
  std::vector<std::weak_ptr<ClosableConnection>> live;
  std::size_t prune_at = 64;

  // False once the listener is closed: the connection is closed at once.
  bool add(std::weak_ptr<ClosableConnection> connection) {
    const std::lock_guard lock(mutex);
    if (!open) return false;
    if (live.size() >= prune_at) {
      std::erase_if(live, [](const auto& c) { return c.expired(); });
      prune_at = std::max<std::size_t>(64, live.size() * 2);
    }
    live.push_back(std::move(connection));
    return true;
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

namespace {

// Stream is beast::tcp_stream or TlsStream.
template <class Stream>
class HttpConnection : public ClosableConnection, public std::enable_shared_from_this<HttpConnection<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  template <class... TlsContext>
  HttpConnection(tcp::socket&& socket, App& app, std::shared_ptr<const Server::Connections> listener,
                 TlsContext&... tls)
      : stream_(std::move(socket), tls...), strand_(stream_.get_executor()), app_(app), listener_(std::move(listener)) {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address();
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        beast::get_lowest_layer(self->stream_).expires_after(kIdleTimeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
          if (ec) return self->close();
          self->read();
        });
      } else {
        self->read();
      }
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
        ec == asio::error::connection_reset || ec == asio::error::eof ||
        ec.category() == asio::error::get_ssl_category() || !listener_->open)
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
    if (!has_publishable_key(req, target, app_.settings))
      refusal = rest_error(req, ApiError{401, "PGRST000", "Invalid API key", {}, {}});
    else if (!app_.realtime.on_websocket)
      refusal = rest_error(req, ApiError{404, "PGRST404", "Realtime is not available on this server", {}, {}});
    // Browsers apply no CORS to WebSockets but always name the page's origin; other clients
    // send none.
    else if (!req[http::field::origin].empty() && !origin_allowed(req, app_.settings.allowed_origins))
      refusal = rest_error(req, ApiError{403, "PGRST403", "This origin may not use the server", {}, {}});
    if (refusal) {
      refusal->keep_alive(false);
      log_request(req.method_string(), req.target(), refusal->result_int(), std::chrono::steady_clock::now() - started);
      return write(std::move(*refusal));
    }
    beast::get_lowest_layer(stream_).expires_never();
    upgraded_ = true;
    // What the client sent behind its request, already read off the stream.
    std::string early_bytes = beast::buffers_to_string(buffer_.data());
    if constexpr (kTls) {
      // The TLS session goes along with the socket; this connection lets go of both here, on
      // its own thread, before the realtime thread takes them up.
      std::optional<UpgradedSocket> upgraded;
      {
        TlsStream leaving(std::move(stream_));
        TlsSession tls(leaving.native_handle());
        ::SSL_up_ref(tls.get());
        // Records already taken off the socket stay with this stream's buffers: decrypt them now.
        char chunk[4096];
        for (int n; (n = ::SSL_read(tls.get(), chunk, sizeof chunk)) > 0;)
          early_bytes.append(chunk, static_cast<std::size_t>(n));
        ::ERR_clear_error();
        upgraded.emplace(UpgradedSocket{leaving.next_layer().release_socket(), std::move(tls)});
      }
      app_.realtime.on_websocket(std::move(*upgraded), std::move(req), client, std::move(early_bytes));
    } else {
      app_.realtime.on_websocket(UpgradedSocket{stream_.release_socket(), nullptr}, std::move(req), client,
                                 std::move(early_bytes));
    }
  }

  void write(HttpResponse&& res) {
    auto sp = std::make_shared<HttpResponse>(std::move(res));
    http::async_write(stream_, *sp, [self = this->shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec || !sp->keep_alive()) return self->close();
      self->read();
    });
  }

  // On TLS, close_notify first (so the client can tell an end from a cut), bounded in time
  // since the client's own close_notify may never come; then the TCP shutdown.
  void close() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(kShutdownTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->shutdown_send(); });
    } else {
      shutdown_send();
    }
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
  std::shared_ptr<const Server::Connections> listener_;
  bool upgraded_ = false;  // the socket has gone to the realtime service
  asio::ip::address peer_;
};
}  // namespace

Server::Server(asio::io_context& io, App& app, const TlsCertificate* tls)
    : io_(io), app_(app), tls_(tls), acceptor_(asio::make_strand(io)), retry_(acceptor_.get_executor()) {}

boost::system::error_code Server::listen(const std::string& address, unsigned short port) {
  boost::system::error_code ec, ignored;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return ec;
  tcp::endpoint ep{addr, port};
  connections_ = std::make_shared<Connections>();
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Closed again on failure, so that another address may be tried.
  if (ec) acceptor_.close(ignored);
  return ec;
}

unsigned short Server::port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void Server::start() { accept(); }

void Server::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
    if (connections_) connections_->close_all();
  });
}

void Server::accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors or similar: pause instead of spinning on the same failure.
      log_line("accept failed: " + ec.message());
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](boost::system::error_code) { accept(); });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (tls_) {
      auto c = std::make_shared<HttpConnection<TlsStream>>(std::move(socket), app_, connections_, *tls_->current());
      if (connections_->add(c)) c->run();
    } else {
      auto c = std::make_shared<HttpConnection<beast::tcp_stream>>(std::move(socket), app_, connections_);
      if (connections_->add(c)) c->run();
    }
    accept();
  });
}

}  // namespace kelto
