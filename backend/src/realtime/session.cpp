// See session.hpp.
#include "realtime/session.hpp"

#include "log.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace kelto::realtime {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;

namespace {

// Bookkeeping cost of one queued frame, counted against the send-queue bound so that a
// flood of tiny frames is bounded too.
constexpr std::size_t queued_frame_overhead = 64;
// How long a close handshake may take before sweep() closes the socket; sweeps are periodic, so
// the real wait can be longer.
constexpr auto close_grace = std::chrono::seconds(2);

}  // namespace

// Members initialise in declaration order: framing_ comes before client_, which receives a
// half-built *this, and started_ before last_activity_, which copies it.
Session::Session(Context& ctx, net::ip::tcp::socket socket, Framing framing)
    : ctx_(ctx),
      ws_(std::move(socket)),
      framing_(framing),
      client_(ctx.hub, *this, ctx.limits, ctx.auth, Clock::now()),
      started_(Clock::now()),
      last_activity_(started_) {
  ctx_.sessions.insert(this);
}

Session::~Session() {
  ctx_.sessions.erase(this);
  // A failed handshake never sets opened_, so it leaves no 101 line in the log.
  if (opened_) log_request("GET", "/realtime/v1/websocket", 101, Clock::now() - started_);
}

void Session::start(Request request) {
  request_ = std::move(request);
  beast::error_code ignored;
  ws_.next_layer().set_option(net::ip::tcp::no_delay(true), ignored);
  // Beast times only the handshakes, at ten seconds; its idle timeout and keep-alive pings are
  // off, since sweep() measures idleness from last_activity_.
  ws_.set_option(websocket::stream_base::timeout{
      std::chrono::seconds(10), websocket::stream_base::none(), false});
  ws_.read_message_max(ctx_.limits.max_frame_bytes);
  ws_.auto_fragment(false);
  ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void Session::on_accept(beast::error_code ec) {
  request_ = {};
  if (state_ != State::handshake) return;
  if (ec) return finish({}, false);
  state_ = State::open;
  opened_ = true;
  ws_.text(true);
  last_activity_ = Clock::now();
  // Control frames do not surface in on_read(), so this keeps a client that sends only pings from
  // counting as idle. The stream owns the callback; capturing a shared pointer here would form a
  // cycle.
  ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_activity_ = Clock::now(); });
  read();
}

void Session::read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->on_read(ec, n);
  });
}

void Session::on_read(beast::error_code ec, std::size_t) {
  if (state_ != State::open) return;
  if (ec == websocket::error::message_too_big) return finish("frame too large", false);
  if (ec) return finish({}, false);
  auto now = Clock::now();
  last_activity_ = now;
  auto data = in_.cdata();
  std::string_view frame(static_cast<const char*>(data.data()), data.size());
  auto verdict = client_.on_frame(frame, ws_.got_binary(), now);
  // `frame` points into in_, so the buffer is emptied only after on_frame() has returned.
  in_.consume(in_.size());
  if (verdict) return finish(*verdict, true);
  // If handling the frame made send() overflow, the state is no longer open and no new read
  // starts.
  if (state_ == State::open) read();
}

void Session::send(Frame frame) {
  if (state_ != State::open) return;
  // A 10-byte frame counts as 74. on_write() must subtract the same sum.
  queued_bytes_ += frame->bytes.size() + queued_frame_overhead;
  if (queued_bytes_ > ctx_.limits.send_queue_bytes) {
    // Called from inside a fan-out: the room may not change under it, so the end of this
    // connection runs right after.
    state_ = State::closing;
    closing_since_ = Clock::now();
    net::post(ctx_.io, [self = shared_from_this()] { self->finish("send queue overflow", false); });
    return;
  }
  queue_.push_back(std::move(frame));
  if (!writing_) write();
}

void Session::write() {
  writing_ = true;
  // The write refers to the bytes without copying them, so in_flight_ keeps the frame alive until
  // on_write(). Beast allows one write at a time, which writing_ ensures.
  in_flight_ = std::move(queue_.front());
  queue_.pop_front();
  ws_.async_write(net::buffer(in_flight_->bytes),
                  [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_write(ec, n); });
}

void Session::on_write(beast::error_code ec, std::size_t) {
  writing_ = false;
  queued_bytes_ -= in_flight_->bytes.size() + queued_frame_overhead;
  in_flight_.reset();
  if (ec) return finish({}, false);
  if (state_ == State::open && !queue_.empty()) write();
}

void Session::finish(std::string_view reason, bool polite) {
  if (state_ == State::closed) return;
  if (!reason.empty()) log_line("realtime connection closed: " + std::string(reason));
  client_.leave_all();
  // A close frame can go out only from the open state; a second finish(), or one during the
  // handshake, just closes the socket.
  if (!polite || state_ != State::open) {
    close_socket();
    return;
  }
  state_ = State::closing;
  closing_since_ = Clock::now();
  queue_.clear();
  websocket::close_reason why(websocket::close_code::policy_error, beast::string_view(reason.data(), reason.size()));
  ws_.async_close(why, [self = shared_from_this()](beast::error_code) { self->close_socket(); });
}

void Session::close_socket() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  queue_.clear();
  beast::error_code ignored;
  // Operations still pending complete with an error; their handlers keep the session alive until
  // then, find it closed and start nothing more.
  ws_.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  ws_.next_layer().close(ignored);
}

void Session::sweep(Clock::time_point now) {
  if (state_ == State::closing && now - closing_since_ > close_grace) return close_socket();
  if (state_ != State::closed && now - last_activity_ > ctx_.limits.idle_timeout) finish("idle", false);
}

}  // namespace kelto::realtime
