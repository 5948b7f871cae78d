// One benchmark room member: a WebSocket client (Beast handshake and writes, frames read
// straight off the socket, or off the TLS stream for WSS) speaking vsn 1.0.0 like the page. It
// joins a room, tracks its presence, heartbeats, and (when active) broadcasts a page-like
// `state` every 80 ms carrying its send time; it times every state it receives, alone or
// among the far states the server gathers (`states`).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelto::bench {

using Clock = std::chrono::steady_clock;

// What all members of one run share: where to connect and what to count.
struct Run {
  // Member i connects to servers[i % size]: several nodes share the members.
  std::vector<boost::asio::ip::tcp::endpoint> servers;
  std::string key;
  // Set: members connect over TLS (WSS), the server's certificate unchecked.
  boost::asio::ssl::context* tls = nullptr;
  std::chrono::milliseconds send_period{80};
  bool sending = true;
  std::size_t connected = 0;
  std::size_t failed = 0;
  std::size_t dropped = 0;  // connections the server closed during the run (a reader too slow)
  // Messages sent and received whose send time lies in [window_start, window_end).
  Clock::time_point window_start = Clock::time_point::max();
  Clock::time_point window_end = Clock::time_point::max();
  std::uint64_t sent_in_window = 0;
  std::uint64_t received_in_window = 0;
  std::vector<std::uint32_t> latency_us;  // of the messages received in the window
};

// Where member `index` stands (x, z in metres): members are spread over the world, 200 m
// across, each pacing a metre or so about its spot.
struct Spot {
  double x, z;
};
Spot spot_of(int index);

using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Stream: PlainStream (WS) or TlsStream (WSS, with Run::tls).
template <class Stream>
class RoomClient {
 public:
  RoomClient(boost::asio::io_context& io, Run& run, std::string topic, int index, bool active);

  boost::asio::awaitable<void> run();
  void close();

 private:
  boost::asio::awaitable<void> write(const std::string& text);
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> send_loop();
  void on_frame(std::string_view frame);

  Run& run_;
  boost::beast::websocket::stream<Stream> ws_;
  std::string topic_;
  std::string id_;
  int index_;
  bool active_;
  int ref_ = 0;
};

}  // namespace kelto::bench
