// The HTTP listener and its connections (Beast, one strand per connection), plain or over
// TLS. A request for the realtime websocket is handed to the realtime hook; every other
// request goes through route() and gets one log line.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

#include "http/router.hpp"
#include "http/tls.hpp"

namespace kelto {

class Server {
 public:
  // With `tls`, every connection starts with a TLS handshake under its current certificate.
  Server(boost::asio::io_context& io, App& app, const TlsCertificate* tls);
  // Binds and listens; returns the error instead of throwing.
  boost::system::error_code listen(const std::string& address, unsigned short port);
  unsigned short port() const;
  void start();  // begins accepting
  // Closes the listener and the connections it accepted (not those handed on as WebSockets).
  void stop();
  boost::asio::any_io_executor executor() { return acceptor_.get_executor(); }

  struct Connections;  // the connections the current listener accepted

 private:
  void accept();

  boost::asio::io_context& io_;
  App& app_;
  const TlsCertificate* tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<Connections> connections_;
};

}  // namespace kelto
