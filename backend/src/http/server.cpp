// HttpConnection loop in the style of Beast's async HTTP server example: read a request with a
// bounded parser, answer, repeat while keep-alive holds, time out idle connections.
#include "http/server.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "http/responses.hpp"
#include "log.hpp"

namespace kelto {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket&& socket, App& app) : stream_(std::move(socket)), app_(app) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    client_ = ec ? std::string("unknown") : ep.address().to_string();
  }

  void run() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpConnection::read, shared_from_this()));
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(app_.settings.max_body_bytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpConnection::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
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
    if (beast::websocket::is_upgrade(*req)) {
      if (auto target = parse_request_target(req->target()); target && target->path == kWebSocketPath)
        return upgrade(std::move(*req), *target, started);
    }
    // The store decides where the request runs (a database pool thread, or right here); the
    // answer is written from this connection's strand either way.
    app_.db.dispatch([self = shared_from_this(), req, started] {
      auto res = std::make_shared<HttpResponse>(route(self->app_, *req, self->client_));
      asio::dispatch(self->stream_.get_executor(), [self, req, res, started] {
        log_request(req->method_string(), req->target(), res->result_int(), std::chrono::steady_clock::now() - started);
        self->write(std::move(*res));
      });
    });
  }

  void upgrade(HttpRequest&& req, const RequestTarget& target, std::chrono::steady_clock::time_point started) {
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
    std::string early_bytes = beast::buffers_to_string(buffer_.data());
    app_.realtime.on_websocket(std::move(stream_), std::move(req), client_, std::move(early_bytes));
  }

  void write(HttpResponse&& res) {
    auto sp = std::make_shared<HttpResponse>(std::move(res));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec || !sp->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  App& app_;
  std::string client_;
};
}  // namespace

Server::Server(asio::io_context& io, App& app)
    : io_(io), app_(app), acceptor_(asio::make_strand(io)), retry_(acceptor_.get_executor()) {}

boost::system::error_code Server::listen(const std::string& address, unsigned short port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return ec;
  tcp::endpoint ep{addr, port};
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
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
    std::make_shared<HttpConnection>(std::move(socket), app_)->run();
    accept();
  });
}

}  // namespace kelto
