// How a connection that has left the HTTP server (a WebSocket upgrade) reaches its peer: a
// plain TCP socket or a TLS stream. Its user sees bytes in and buffers out, nothing of the
// layers below.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string_view>
#include <vector>

namespace kelto {

class Transport {
 public:
  // The bytes are valid during the call only.
  using ReadHandler = std::function<void(boost::system::error_code, std::string_view bytes)>;
  using WriteHandler = std::function<void(boost::system::error_code)>;

  virtual ~Transport() = default;
  // Calls `done` once some bytes have arrived or the connection has failed. One at a time.
  virtual void read(ReadHandler done) = 0;
  // Writes every buffer in order; the buffers stay valid until `done`. One at a time.
  virtual void write(const std::vector<boost::asio::const_buffer>& buffers, WriteHandler done) = 0;
  // No more bytes out (over TLS, after its close_notify; the peer then reads an end of stream);
  // reading goes on. `done` runs once that is through; it keeps what it holds alive meanwhile.
  virtual void shutdown_send(std::function<void()> done) = 0;
  virtual void close() = 0;
};

}  // namespace kelto
