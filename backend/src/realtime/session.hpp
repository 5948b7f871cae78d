// One WebSocket connection on the realtime thread: the Beast stream, its read loop, a
// bounded queue of outgoing frames, and the protocol state (Client). Every way a connection
// ends (peer close, error, oversized frame, flood, overflowing queue, idle, server stop)
// goes through finish(), which makes the connection's presences leave first.
#pragma once

#include "realtime/client.hpp"
#include "realtime/context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <memory>

namespace kelto::realtime {

class Session : public std::enable_shared_from_this<Session>, public Peer {
 public:
  using Clock = std::chrono::steady_clock;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  Session(Context& ctx, boost::asio::ip::tcp::socket socket, Framing framing);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Completes the WebSocket handshake for an upgrade request already read.
  void start(Request request);

  Framing framing() const override { return framing_; }
  void send(Frame frame) override;

  // Ends the connection: presences leave, then a close frame with `reason` when `polite`
  // (bounded by the sweep), else the socket is closed at once. A reason is logged; routine
  // ends (the peer closed, the server stops) pass none.
  void finish(std::string_view reason, bool polite);

  // Called by the service's periodic sweep; ends an idle connection, or one whose close
  // handshake is stuck.
  void sweep(Clock::time_point now);

 private:
  enum class State { handshake, open, closing, closed };

  void on_accept(boost::beast::error_code ec);
  void read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void close_socket();

  Context& ctx_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer in_;
  Framing framing_;
  Client client_;
  State state_ = State::handshake;
  bool opened_ = false;
  Clock::time_point started_;
  Clock::time_point last_activity_;
  Clock::time_point closing_since_;
  Request request_;  // kept until the handshake has answered it
  std::deque<Frame> queue_;
  Frame in_flight_;
  std::size_t queued_bytes_ = 0;  // queue_ and in_flight_
  bool writing_ = false;
};

}  // namespace kelto::realtime
