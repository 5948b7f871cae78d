// HTTP/1.1 server over Asio and Beast: one acceptor, one io_context per worker thread,
// keep-alive connections closed when idle or when a request is not finished in time. Each request goes to the
// SiteHandler and its reply is written as one gather write of the header and views of the file bytes.
#pragma once

#include "site_handler.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace kd {

// How long a connection may wait for a request's first byte (a fresh or kept-alive
// connection) and then for the rest of the request, before it is closed. A browser sends
// a request at once and reconnects when a kept connection has gone. A reply its client has
// not taken in `write` (the whole site takes well under a second over loopback) is cut off
// with a reset, which also frees the bytes the system still holds for that client.
struct ConnectionTimeouts {
  std::chrono::milliseconds idle{15000};
  std::chrono::milliseconds read{10000};
  std::chrono::milliseconds write{30000};
};

class HttpServer {
 public:
  HttpServer(const SiteHandler& handler, unsigned threads, ConnectionTimeouts timeouts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens, binds and listens; the error when the address cannot be taken.
  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
  unsigned short port() const;

  // Serves on the calling thread and the workers until stop() or until accepting fails
  // for good; returns that failure (none after stop()).
  boost::system::error_code run();
  void stop();

 private:
  struct Worker;

  void accept();
  void on_accept_failure(const boost::system::error_code& error);

  const SiteHandler& handler_;
  const ConnectionTimeouts timeouts_;
  std::vector<std::unique_ptr<Worker>> workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  std::size_t next_worker_ = 0;
  boost::system::error_code failure_;
};

}  // namespace kd
