// See ws_connection.hpp.
#include "realtime/ws_connection.hpp"

#include "auth/rate_limiter.hpp"
#include "log.hpp"

#include <boost/asio/post.hpp>

namespace kelto::realtime {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

// Bookkeeping cost of one queued frame, counted against the send-queue bound so that a
// flood of tiny frames is bounded too.
constexpr std::size_t kQueuedFrameOverhead = 64;
// Frames handed to the kernel in one write.
constexpr std::size_t kMaxGather = 64;
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr std::size_t kKeepPendingCapacity = 4096;

Frame control_frame(std::string wire) {
  auto f = std::make_shared<OutFrame>();
  f->wire = std::move(wire);
  return f;
}

}  // namespace

WsConnection::WsConnection(Context& ctx, std::unique_ptr<Transport> transport, Framing framing,
                           std::string client_address)
    : ctx_(ctx),
      transport_(std::move(transport)),
      client_address_(std::move(client_address)),
      client_group_(client_group(client_address_)),
      framing_(framing),
      client_(ctx.hub, *this, ctx.limits, ctx.auth, Clock::now()),
      reader_(ctx.limits.max_frame_bytes),
      started_(Clock::now()),
      last_activity_(started_) {
  ctx_.connections.insert(this);
  ++ctx_.per_address[client_group_];
  ++ctx_.open_connections;
}

WsConnection::~WsConnection() {
  ctx_.connections.erase(this);
  --ctx_.open_connections;
  if (auto it = ctx_.per_address.find(client_group_); it != ctx_.per_address.end() && --it->second == 0)
    ctx_.per_address.erase(it);
  log_request("GET", "/realtime/v1/websocket", 101, Clock::now() - started_);
}

void WsConnection::start(std::string_view accept_key, std::string early_bytes) {
  send(control_frame(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      std::string(accept_key) + "\r\n\r\n"));
  if (!early_bytes.empty()) take(early_bytes);
  read();
}

void WsConnection::read() {
  transport_->read([self = shared_from_this()](error_code ec, std::string_view bytes) { self->on_read(ec, bytes); });
}

void WsConnection::on_read(error_code ec, std::string_view bytes) {
  if (state_ == State::closed) return;
  if (ec) return finish({}, 0);
  if (state_ == State::closing) return read();  // draining until the peer closes
  take(bytes);
  read();
}

bool WsConnection::take(std::string_view data) {
  // Only a partial frame is kept per connection.
  const bool from_pending = !pending_.empty();
  if (from_pending) pending_.append(data);
  std::string_view in = from_pending ? std::string_view(pending_) : data;
  if (!consume(in, Clock::now())) return false;
  if (from_pending)
    pending_.erase(0, pending_.size() - in.size());
  else
    pending_.assign(in);
  if (pending_.empty() && pending_.capacity() > kKeepPendingCapacity) pending_.shrink_to_fit();
  return true;
}

bool WsConnection::consume(std::string_view& in, Clock::time_point now) {
  for (;;) {
    FrameReader::Event e = reader_.next(in);
    if (e.kind == FrameReader::Event::need_more) return true;
    last_activity_ = now;  // whole frames count as life; a trickle of bytes does not
    switch (e.kind) {
      case FrameReader::Event::message:
        if (auto verdict = client_.on_frame(e.data, e.binary, now)) {
          finish(*verdict, kClosePolicy);
          return false;
        }
        if (state_ != State::open) return false;
        break;
      case FrameReader::Event::ping: {
        // Pings cost the rate limit like messages, or a ping flood would be free.
        Client::Admission a = client_.admit(now);
        if (a.close) {
          finish(*a.close, kClosePolicy);
          return false;
        }
        if (a.admitted) send(control_frame(encode_frame(Opcode::pong, e.data)));
        break;
      }
      case FrameReader::Event::pong:
      case FrameReader::Event::need_more:
        break;
      case FrameReader::Event::close:
        // The answer echoes the peer's code (RFC 6455 §5.5.1); a close without one gets 1000.
        finish({}, e.code != 0 ? e.code : kCloseNormal);
        return false;
      case FrameReader::Event::error:
        finish(e.code == kCloseTooBig ? "frame too large" : "bad frame", e.code);
        return false;
    }
  }
}

void WsConnection::send(Frame frame) {
  queue(std::move(frame));
  flush();
}

void WsConnection::queue(Frame frame) {
  if (state_ != State::open) return;
  queued_bytes_ += frame->wire.size() + kQueuedFrameOverhead;
  if (queued_bytes_ > ctx_.limits.send_queue_bytes) {
    // Called from inside a fan-out: the room may not change under it, so the end of this
    // connection runs right after.
    state_ = State::closing;
    closing_since_ = Clock::now();
    net::post(ctx_.io, [self = shared_from_this()] { self->finish("send queue overflow", 0); });
    return;
  }
  queue_.push_back(std::move(frame));
}

void WsConnection::flush() {
  if (writing_ || state_ != State::open || queue_.empty()) return;
  // The write starts once the thread has handled what is ready now, so the frames of every
  // fan-out in between leave in one gather write (fewer syscalls and wake-ups under load).
  writing_ = true;
  net::post(ctx_.io, [self = shared_from_this()] { self->write(); });
}

void WsConnection::write() {
  // Frames queued while the previous write was under way leave together.
  writing_ = true;
  if (state_ == State::closed || queue_.empty()) {
    writing_ = false;
    return;
  }
  iov_.clear();
  while (!queue_.empty() && in_flight_.size() < kMaxGather) {
    in_flight_.push_back(std::move(queue_.front()));
    queue_.pop_front();
    iov_.push_back(net::buffer(in_flight_.back()->wire));
  }
  transport_->write(iov_, [self = shared_from_this()](error_code ec) { self->on_write(ec); });
}

void WsConnection::on_write(error_code ec) {
  writing_ = false;
  for (const Frame& f : in_flight_) queued_bytes_ -= f->wire.size() + kQueuedFrameOverhead;
  in_flight_.clear();
  if (state_ == State::closed) return;
  if (ec) return finish({}, 0);
  if (!queue_.empty()) return write();
  if (state_ == State::closing && close_queued_) {
    // The close frame is out: no more sending; reading drains until the peer closes.
    transport_->shutdown_send([self = shared_from_this()] {});
  }
}

void WsConnection::finish(std::string_view reason, std::uint16_t close_code, bool after_queued) {
  if (state_ == State::closed) return;
  if (!reason.empty()) log_line("realtime connection closed: " + std::string(reason));
  client_.leave_all();
  if (close_code == 0 || state_ != State::open) return close_socket();
  state_ = State::closing;
  closing_since_ = Clock::now();
  if (!after_queued) queue_.clear();
  queue_.push_back(control_frame(encode_close(close_code, reason)));
  close_queued_ = true;
  if (!writing_) write();
}

void WsConnection::close_socket() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  queue_.clear();
  transport_->close();
}

void WsConnection::sweep(Clock::time_point now) {
  if (state_ == State::closing && now - closing_since_ > kCloseGrace) return close_socket();
  if (state_ == State::open && now - last_activity_ > ctx_.limits.idle_timeout) finish("idle", 0);
}

}  // namespace kelto::realtime
