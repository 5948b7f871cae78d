// See room_client.hpp.
#include "room_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelto::bench {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::use_awaitable;

namespace {

// Simulates one room member with coroutines. run() connects, upgrades to WebSocket, joins the
// topic and announces presence, then starts read_loop() detached and carries on in send_loop().
// Both loops use the same socket and update plain counters in the shared Run without locks, so
// members sharing a Run must not execute in parallel threads. Send times travel inside messages as
// steady-clock microseconds, so latencies mean something only when sender and receiver read the
// same clock.
constexpr auto kHeartbeatPeriod = std::chrono::seconds(25);

std::int64_t micros(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// For TlsStream, run.tls is dereferenced here and must be set before a client is constructed.
template <class Stream>
Stream open_stream(net::io_context& io, Run& run) {
  if constexpr (std::is_same_v<Stream, TlsStream>)
    return TlsStream(io, *run.tls);
  else
    return PlainStream(io);
}

}  // namespace

// Keeps the fractional part of index times a constant and scales it to 200 m, which scatters
// neighbouring indices without randomness. Index 0 gives (-100, -100) and index 1 about (23.6,
// 51.0). Indices must not be negative, or fmod's negative result leaves the square.
Spot spot_of(int index) {
  return {std::fmod(index * 0.6180339887, 1.0) * 200 - 100, std::fmod(index * 0.7548776662, 1.0) * 200 - 100};
}

template <class Stream>
RoomClient<Stream>::RoomClient(net::io_context& io, Run& run, std::string topic, int index, bool active)
    : run_(run), ws_(open_stream<Stream>(io, run)), topic_(std::move(topic)), index_(index), active_(active) {
  char id[16];
  std::snprintf(id, sizeof id, "p_%05d", index);
  id_ = id;
}

template <class Stream>
net::awaitable<void> RoomClient<Stream>::write(const std::string& text) {
  // The buffer refers to text without copying it, so callers await write() in the same expression
  // that builds the string. Beast permits one outstanding write per stream; run() finishes its
  // writes before send_loop() begins.
  co_await ws_.async_write(net::buffer(text), use_awaitable);
}

template <class Stream>
net::awaitable<void> RoomClient<Stream>::run() {
  try {
    // The servers list must not be empty, since its size is the divisor.
    const auto& server = run_.servers[static_cast<std::size_t>(index_) % run_.servers.size()];
    auto& socket = beast::get_lowest_layer(ws_);
    co_await socket.async_connect(server, use_awaitable);
    // Without this, Nagle's algorithm could hold back small frames and inflate the measured
    // latency.
    socket.set_option(net::ip::tcp::no_delay(true));
    if constexpr (std::is_same_v<Stream, TlsStream>)
      co_await ws_.next_layer().async_handshake(net::ssl::stream_base::client, use_awaitable);
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    co_await ws_.async_handshake(host, "/realtime/v1/websocket?apikey=" + run_.key + "&eventsPerSecond=20&vsn=1.0.0",
                                 use_awaitable);
    ws_.text(true);
    co_await write(R"({"topic":")" + topic_ +
                   R"(","event":"phx_join","payload":{"config":{"broadcast":{"self":false},)"
                   R"("presence":{"key":")" +
                   id_ +
                   R"(","enabled":true},"postgres_changes":[],"private":false}},)"
                   R"("ref":"1","join_ref":"1"})");
    co_await write(R"({"topic":")" + topic_ +
                   R"(","event":"presence","payload":{"type":"presence","event":"track",)"
                   R"("payload":{"id":")" +
                   id_ + R"(","name":"Player )" + std::to_string(index_) +
                   R"(","color":"#ff8800"}},"ref":"2","join_ref":"1"})");
    // Refs 1 and 2 are used above; send_loop() increments before use, so its first message carries
    // 3.
    ref_ = 2;
    ++run_.connected;
  } catch (const std::exception&) {
    ++run_.failed;
    co_return;
  }
  auto ex = co_await net::this_coro::executor;
  // The detached loop keeps using this object, which must therefore outlive both loops.
  net::co_spawn(ex, read_loop(), net::detached);
  co_await send_loop();
}

template <class Stream>
net::awaitable<void> RoomClient<Stream>::read_loop() {
  // The server's frames are unmasked and whole, so they are cut straight out of what the
  // socket holds: one wake-up handles every frame that has arrived.
  std::string buffer;
  std::vector<char> chunk(64 * 1024);
  try {
    for (;;) {
      std::size_t n = co_await ws_.next_layer().async_read_some(net::buffer(chunk), use_awaitable);
      buffer.append(chunk.data(), n);
      std::string_view in = buffer;
      while (in.size() >= 2) {
        // The low seven bits hold the length, or announce a longer big-endian one: 126 means two
        // more bytes, 127 means eight. Bytes 0x81 0x7e 0x01 0x2c give len 300 and at 4, a frame of
        // 304 bytes.
        std::size_t len = static_cast<std::uint8_t>(in[1]) & 0x7f, at = 2;
        if (len == 126) {
          if (in.size() < 4) break;
          len = (std::size_t(static_cast<std::uint8_t>(in[2])) << 8) | static_cast<std::uint8_t>(in[3]);
          at = 4;
        } else if (len == 127) {
          if (in.size() < 10) break;
          len = 0;
          for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | static_cast<std::uint8_t>(in[i]);
          at = 10;
        }
        // An incomplete frame stays in the buffer until later reads complete it. The buffer is
        // trimmed only after this loop because in points into it.
        if (in.size() < at + len) break;
        on_frame(in.substr(at, len));
        in.remove_prefix(at + len);
      }
      buffer.erase(0, buffer.size() - in.size());
    }
  } catch (const std::exception&) {
    // Clear sending before calling close(), or the resulting read error counts as a drop.
    if (run_.sending) ++run_.dropped;
  }
}

template <class Stream>
void RoomClient<Stream>::on_frame(std::string_view frame) {
  if (frame.find(R"("event":"broadcast")") == std::string_view::npos) return;
  // One state, or the several of a `states` message: each carries its own send time.
  auto now = Clock::now();
  constexpr std::string_view kSent = R"("t":)";
  for (auto at = frame.find(kSent); at != std::string_view::npos; at = frame.find(kSent, at + kSent.size())) {
    std::int64_t sent = 0;
    const char* begin = frame.data() + at + kSent.size();
    if (std::from_chars(begin, frame.data() + frame.size(), sent).ec != std::errc{}) continue;
    auto sent_at = Clock::time_point(std::chrono::microseconds(sent));
    // The send time decides, so a message sent inside the window but arriving after it still
    // counts.
    if (sent_at < run_.window_start || sent_at >= run_.window_end) continue;
    ++run_.received_in_window;
    run_.latency_us.push_back(static_cast<std::uint32_t>(micros(now) - sent));
  }
}

template <class Stream>
net::awaitable<void> RoomClient<Stream>::send_loop() {
  net::steady_timer timer(co_await net::this_coro::executor);
  // Members start out of phase, as pages do.
  auto next = Clock::now() + run_.send_period * (index_ % 16) / 16;
  auto next_heartbeat = Clock::now() + kHeartbeatPeriod;
  char pos[96];
  try {
    while (run_.sending) {
      // With both deadlines equal, an inactive member always takes the heartbeat branch and never
      // broadcasts.
      if (!active_) next = next_heartbeat;
      timer.expires_at(std::min(next, next_heartbeat));
      co_await timer.async_wait(use_awaitable);
      if (!run_.sending) break;
      auto now = Clock::now();
      if (now >= next_heartbeat) {
        next_heartbeat += kHeartbeatPeriod;
        co_await write(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":")" + std::to_string(++ref_) +
                       "\"}");
        continue;
      }
      // Advancing from the schedule rather than from now preserves the average rate: if an 80 ms
      // sender stalls for 200 ms, the two overdue states follow at once.
      next += run_.send_period;
      // Seconds within a ten-second cycle: 12,500,000 µs gives 2.5, moving x by +0.25 and z by
      // -0.25.
      double phase = static_cast<double>(micros(now) % 10000000) / 1e6;
      Spot at = spot_of(index_);
      std::snprintf(pos, sizeof pos, R"({"x":%.3f,"y":0,"z":%.3f},"yaw":%.3f)", at.x + phase / 10, at.z - phase / 10,
                    phase / 3);
      if (now >= run_.window_start && now < run_.window_end) ++run_.sent_in_window;
      co_await write(
          R"({"topic":")" + topic_ +
          R"(","event":"broadcast","payload":{"type":"broadcast","event":"state",)"
          R"("payload":{"id":")" +
          id_ + R"(","name":"Player )" + std::to_string(index_) + R"(","color":"#ff8800","pos":)" + pos +
          R"(,"cosmetics":{"hat":"hat_top","cape":null,"glow":null,"mount":null,"wings":null,"pet":"pet_cat"},)"
          R"("t":)" +
          std::to_string(micros(now)) + "}},\"ref\":\"" + std::to_string(++ref_) + R"(","join_ref":"1"})");
    }
  } catch (const std::exception&) {
  }
}

// Closes the TCP socket directly, without a WebSocket closing handshake. Pending socket operations
// fail and end their loops, but send_loop()'s timer is not cancelled, so an inactive member may
// take up to a heartbeat period to finish.
template <class Stream>
void RoomClient<Stream>::close() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).close(ignored);
}

// The member bodies are visible only in this source file, so each stream type in use needs an
// instantiation here to link.
template class RoomClient<PlainStream>;
template class RoomClient<TlsStream>;

}  // namespace kelto::bench
