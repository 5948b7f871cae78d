// The listener: accepts, and hands each socket to the connection starter.
#include "http/server.hpp"

#include <boost/asio/strand.hpp>

#include <memory>

#include "http/connection.hpp"
#include "log.hpp"

namespace kelto {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
#ifdef _WIN32
// Windows lets another program bind a port held with SO_REUSEADDR, and take its
// connections: exclusive use keeps a port that is in use taken for everyone else.
using AddressReuse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
// A restart binds at once, past the last run's connections in TIME_WAIT.
using AddressReuse = asio::socket_base::reuse_address;
#endif
}  // namespace

void start_plain_connection(tcp::socket&& socket, App& app, const std::shared_ptr<ListenerConnections>& listener) {
  http_connection::start(boost::beast::tcp_stream(std::move(socket)), app, listener);
}

Server::Server(asio::io_context& io, App& app, ConnectionStarter start_connection)
    : io_(io),
      app_(app),
      start_connection_(std::move(start_connection)),
      acceptor_(asio::make_strand(io)),
      retry_(acceptor_.get_executor()) {}

boost::system::error_code Server::listen(const std::string& address, unsigned short port) {
  boost::system::error_code ec, ignored;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return ec;
  tcp::endpoint ep{addr, port};
  connections_ = std::make_shared<ListenerConnections>();
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(AddressReuse(true), ec);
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
      // Out of descriptors or similar: pause instead of spinning on the same failure, and say
      // so once, not ten times a second for as long as it lasts.
      if (!accept_failing_) log_line("accept failed: " + ec.message() + "; retrying");
      accept_failing_ = true;
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](boost::system::error_code) { accept(); });
      return;
    }
    accept_failing_ = false;
    socket.set_option(tcp::no_delay(true), ec);
    start_connection_(std::move(socket), app_, connections_);
    accept();
  });
}

}  // namespace kelto
