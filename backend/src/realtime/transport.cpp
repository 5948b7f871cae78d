// See transport.hpp.
#include "realtime/transport.hpp"

#include <boost/asio/write.hpp>

#include <string>

namespace kelto::realtime {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

namespace {

// The socket as it was on the HTTP server's threads, re-registered with `io` by descriptor;
// as it is when it already runs there.
tcp::socket adopt(net::io_context& io, tcp::socket socket) {
  error_code ec;
  if (&socket.get_executor().context() == &io) {
    socket.set_option(tcp::no_delay(true), ec);
    return socket;
  }
  // The protocol is read first, because after release() the old socket has no endpoint to ask.
  // From assign() on, `here` owns the descriptor.
  auto protocol = socket.local_endpoint(ec).protocol();
  auto fd = socket.release(ec);
  tcp::socket here(io);
  here.assign(protocol, fd, ec);
  here.set_option(tcp::no_delay(true), ec);
  return here;
}

class PlainTransport final : public Transport {
 public:
  PlainTransport(tcp::socket socket, std::vector<char>& scratch) : socket_(std::move(socket)), scratch_(scratch) {
    error_code ignored;
    // A socket reported ready may still have nothing to read; in blocking mode read_some() would
    // then stall the whole thread.
    socket_.non_blocking(true, ignored);
  }

  // Waits for readiness, then reads what is there: no buffer is tied up while waiting.
  void read(ReadHandler done) override {
    // Only `this` is captured, so `done` has to keep the transport's owner alive, as WsConnection
    // does with its shared pointer.
    socket_.async_wait(tcp::socket::wait_read, [this, done = std::move(done)](error_code ec) mutable {
      if (ec) return done(ec, {});
      std::size_t n = socket_.read_some(net::buffer(scratch_), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) return read(std::move(done));
      // The view lies in the shared scratch buffer, so `done` must use or copy the bytes before it
      // returns or starts another read.
      done(ec, std::string_view(scratch_.data(), n));
    });
  }

  void write(const std::vector<net::const_buffer>& buffers, WriteHandler done) override {
    // Completes once, when all buffers are written or on an error; the bytes they point to must
    // stay valid until then.
    net::async_write(socket_, buffers, [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }

  void shutdown_send(std::function<void()> done) override {
    error_code ignored;
    // Closes the sending side only, so reads can go on draining the peer; `done` runs before this
    // call returns.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    done();
  }

  void close() override {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
  std::vector<char>& scratch_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(net::io_context& io, UpgradedSocket connection, std::vector<char>& scratch) {
  tcp::socket socket = adopt(io, std::move(connection.socket));
  if (connection.secure) return connection.secure(std::move(socket));
  return std::make_unique<PlainTransport>(std::move(socket), scratch);
}

}  // namespace kelto::realtime
