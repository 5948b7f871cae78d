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
#include <memory>

#include "http/router.hpp"

namespace kelto {

// The connections one listener accepted, so that closing the listener closes them too
// (http/connection.hpp).
struct ListenerConnections;

// Serves HTTP on an accepted socket (on the socket's own strand), as one of `listener`'s.
using ConnectionStarter = std::function<void(boost::asio::ip::tcp::socket&& socket, App& app,
                                             const std::shared_ptr<ListenerConnections>& listener)>;
void start_plain_connection(boost::asio::ip::tcp::socket&& socket, App& app,
                            const std::shared_ptr<ListenerConnections>& listener);

class Server {
 public:
  Server(boost::asio::io_context& io, App& app, ConnectionStarter start_connection = start_plain_connection);
  // Binds and listens; returns the error instead of throwing.
  boost::system::error_code listen(const std::string& address, unsigned short port);
  unsigned short port() const;
  void start();  // begins accepting
  // Closes the listener and the connections it accepted (not those handed on as WebSockets).
  void stop();
  boost::asio::any_io_executor executor() { return acceptor_.get_executor(); }

 private:
  void accept();

  boost::asio::io_context& io_;
  App& app_;
  ConnectionStarter start_connection_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<ListenerConnections> connections_;  // those the current listener accepted
  bool accept_failing_ = false;
};

}  // namespace kelto
