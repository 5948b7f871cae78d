// The HTTP listener and its connections (Beast, one strand per connection), plain, or over
// TLS where the operators' server plugs that in (http/tls.hpp). A request for the
// realtime websocket is handed to the realtime hook; every other request goes through route()
// and gets one log line.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <functional>

#include "http/router.hpp"

namespace kelto {

// Serves HTTP on an accepted socket (on the socket's own strand).
using ConnectionStarter = std::function<void(boost::asio::ip::tcp::socket&& socket, App& app)>;
void start_plain_connection(boost::asio::ip::tcp::socket&& socket, App& app);

class Server {
 public:
  Server(boost::asio::io_context& io, App& app, ConnectionStarter start_connection = start_plain_connection);
  // Binds and listens; returns the error instead of throwing.
  boost::system::error_code listen(const std::string& address, unsigned short port);
  unsigned short port() const;
  void start();  // begins accepting
  void stop();   // closes the listener

 private:
  void accept();

  boost::asio::io_context& io_;
  App& app_;
  ConnectionStarter start_connection_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
};

}  // namespace kelto
