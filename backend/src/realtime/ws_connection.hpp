// One WebSocket connection on the realtime thread: the socket, its frame reader, a bounded
// queue of outgoing frames sent in gather writes, and the protocol state (Client). Every way
// a connection ends (peer close, error, bad or oversized frame, flood, overflowing queue,
// idle, server stop) goes through finish(), which makes the connection's presences leave.
#pragma once

#include "realtime/client.hpp"
#include "realtime/context.hpp"
#include "realtime/transport.hpp"
#include "realtime/ws_framing.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace kelto::realtime {

class WsConnection final : public std::enable_shared_from_this<WsConnection>, public Peer {
 public:
  using Clock = std::chrono::steady_clock;

  WsConnection(Context& ctx, std::unique_ptr<Transport> transport, Framing framing, std::string client_address);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Sends the 101 answer to an upgrade request already read and starts reading frames,
  // beginning with `early_bytes` (what arrived behind the request).
  void start(std::string_view accept_key, std::string early_bytes);

  Framing framing() const override { return framing_; }
  const std::string& client_address() const { return client_address_; }
  const std::vector<std::string>& subjects() const { return client_.subjects(); }
  void send(Frame frame) override;
  void queue(Frame frame) override;
  void flush() override;
  void removed_from(std::string_view topic) override { client_.forget(topic); }

  // Ends the connection: presences leave, then a close frame with `close_code` and `reason`
  // (bounded by the sweep), or with close_code 0 the socket is closed at once. A reason is
  // logged; routine ends (the peer closed, the server stops) pass none. `after_queued`: the frames
  // already queued go out before the close frame (a last notice to the client), within the
  // sweep's grace for a closing connection.
  void finish(std::string_view reason, std::uint16_t close_code, bool after_queued = false);

  // Called by the service's periodic sweep; ends an idle connection, or one whose close
  // handshake is stuck.
  void sweep(Clock::time_point now);

 private:
  enum class State { open, closing, closed };

  void read();
  void on_read(boost::system::error_code ec, std::string_view bytes);
  // Handles bytes read off the transport; false once the connection is ending.
  bool take(std::string_view data);
  // Handles the frames at the front of `in`; returns false once the connection is ending.
  bool consume(std::string_view& in, Clock::time_point now);
  void write();
  void on_write(boost::system::error_code ec);
  void close_socket();

  Context& ctx_;
  std::unique_ptr<Transport> transport_;
  std::string client_address_;
  std::string client_group_;  // what the open connections are counted under
  Framing framing_;
  Client client_;
  FrameReader reader_;
  std::string pending_;  // the start of a frame that has not fully arrived
  State state_ = State::open;
  bool close_queued_ = false;
  Clock::time_point started_;
  Clock::time_point last_activity_;
  Clock::time_point closing_since_;
  std::deque<Frame> queue_;
  std::vector<Frame> in_flight_;
  std::vector<boost::asio::const_buffer> iov_;
  std::size_t queued_bytes_ = 0;  // queue_ and in_flight_
  bool writing_ = false;
};

}  // namespace kelto::realtime
