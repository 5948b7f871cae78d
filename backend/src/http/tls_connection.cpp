// HTTP connections over TLS: the TLS layer of http/connection.hpp, and the transport that
// carries a WebSocket's TLS session on the realtime thread.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>

#include "http/connection.hpp"
#include "http/tls.hpp"

namespace kelto {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

struct FreeTlsSession {
  void operator()(SSL* ssl) const { ::SSL_free(ssl); }
};
using TlsSession = std::unique_ptr<SSL, FreeTlsSession>;

class TlsTransport final : public Transport {
 public:
  TlsTransport(tcp::socket socket, TlsSession tls) : stream_(std::move(socket), tls.release()) {}

  void read(ReadHandler done) override {
    stream_.async_read_some(asio::buffer(in_), [this, done = std::move(done)](beast::error_code ec, std::size_t n) {
      done(ec, std::string_view(in_.data(), n));
    });
  }

  // One TLS record per buffer would cost a record header and a system call per frame: the
  // frames of a write travel as one run of bytes.
  void write(const std::vector<asio::const_buffer>& buffers, WriteHandler done) override {
    out_.clear();
    for (const auto& b : buffers) out_.append(static_cast<const char*>(b.data()), b.size());
    asio::async_write(stream_, asio::buffer(out_),
                      [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
  }

  // close_notify first, so the peer can tell the end from a cut. The shutdown then waits for
  // the peer's close_notify; the read under way goes on beside it (the stream takes turns on
  // the socket) and ends the connection when the peer is gone, which ends the shutdown too.
  void shutdown_send(std::function<void()> done) override {
    stream_.async_shutdown([this, done = std::move(done)](beast::error_code) {
      beast::error_code ignored;
      stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
      done();
    });
  }

  void close() override {
    beast::error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
  }

 private:
  asio::ssl::stream<tcp::socket> stream_;
  std::array<char, 16 * 1024> in_;  // one TLS record's worth
  std::string out_;
};

}  // namespace

namespace http_connection {

template <>
struct StreamLayer<TlsStream> {
  template <class Then>
  static void handshake(TlsStream& stream, Then then) {
    stream.async_handshake(asio::ssl::stream_base::server, std::move(then));
  }

  static bool ends_connection(const beast::error_code& ec) { return ec.category() == asio::error::get_ssl_category(); }

  // The TLS session goes along with the socket; the connection lets go of both here, on its
  // own thread, before the realtime thread takes them up.
  static UpgradedSocket release(TlsStream& stream, std::string& early_bytes) {
    TlsStream leaving(std::move(stream));
    TlsSession tls(leaving.native_handle());
    ::SSL_up_ref(tls.get());
    // Records already taken off the socket stay with this stream's buffers: decrypt them now.
    char chunk[4096];
    for (int n; (n = ::SSL_read(tls.get(), chunk, sizeof chunk)) > 0;)
      early_bytes.append(chunk, static_cast<std::size_t>(n));
    ::ERR_clear_error();
    // A std::function must be copyable: the session rides in a shared_ptr until it is used.
    auto session = std::make_shared<TlsSession>(std::move(tls));
    return UpgradedSocket{
        leaving.next_layer().release_socket(), [session](tcp::socket socket) {
          return std::unique_ptr<Transport>(std::make_unique<TlsTransport>(std::move(socket), std::move(*session)));
        }};
  }

  // close_notify first (so the client can tell an end from a cut).
  template <class Then>
  static void close(TlsStream& stream, Then then) {
    stream.async_shutdown([then = std::move(then)](beast::error_code) { then(); });
  }
};

}  // namespace http_connection

ConnectionStarter tls_connection_starter(const TlsCertificate& certificate) {
  return [&certificate](tcp::socket&& socket, App& app, const std::shared_ptr<ListenerConnections>& listener) {
    http_connection::start(TlsStream(std::move(socket), *certificate.current()), app, listener);
  };
}

}  // namespace kelto
