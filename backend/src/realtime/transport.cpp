// See transport.hpp.
#include "realtime/transport.hpp"

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <string>

namespace kelto::realtime {

namespace net = boost::asio;
using boost::system::error_code;
using tcp = net::ip::tcp;

namespace {

// The socket as it was on the HTTP server's threads, re-registered with `io` by descriptor.
tcp::socket adopt(net::io_context& io, tcp::socket socket) {
  error_code ec;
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
    socket_.non_blocking(true, ignored);
  }

  // Waits for readiness, then reads what is there: no buffer is tied up while waiting.
  void read(ReadHandler done) override {
    socket_.async_wait(tcp::socket::wait_read, [this, done = std::move(done)](error_code ec) mutable {
      if (ec) return done(ec, {});
      std::size_t n = socket_.read_some(net::buffer(scratch_), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) return read(std::move(done));
      done(ec, std::string_view(scratch_.data(), n));
    });
  }

  void write(const std::vector<net::const_buffer>& buffers, WriteHandler done) override {
    net::async_write(socket_, buffers, [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }

  void shutdown_send(std::function<void()> done) override {
    error_code ignored;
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

class TlsTransport final : public Transport {
 public:
  TlsTransport(tcp::socket socket, TlsSession tls) : stream_(std::move(socket), tls.release()) {}

  void read(ReadHandler done) override {
    stream_.async_read_some(net::buffer(in_), [this, done = std::move(done)](error_code ec, std::size_t n) {
      done(ec, std::string_view(in_.data(), n));
    });
  }

  // One TLS record per buffer would cost a record header and a system call per frame: the
  // frames of a write travel as one run of bytes.
  void write(const std::vector<net::const_buffer>& buffers, WriteHandler done) override {
    out_.clear();
    for (const auto& b : buffers) out_.append(static_cast<const char*>(b.data()), b.size());
    net::async_write(stream_, net::buffer(out_), [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }

  // close_notify first, so the peer can tell the end from a cut. The shutdown then waits for
  // the peer's close_notify; the read under way goes on beside it (the stream takes turns on
  // the socket) and ends the connection when the peer is gone, which ends the shutdown too.
  void shutdown_send(std::function<void()> done) override {
    stream_.async_shutdown([this, done = std::move(done)](error_code) {
      error_code ignored;
      stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
      done();
    });
  }

  void close() override {
    error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
  }

 private:
  net::ssl::stream<tcp::socket> stream_;
  std::array<char, 16 * 1024> in_;  // one TLS record's worth
  std::string out_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(net::io_context& io, UpgradedSocket connection, std::vector<char>& scratch) {
  tcp::socket socket = adopt(io, std::move(connection.socket));
  if (connection.tls) return std::make_unique<TlsTransport>(std::move(socket), std::move(connection.tls));
  return std::make_unique<PlainTransport>(std::move(socket), scratch);
}

}  // namespace kelto::realtime
