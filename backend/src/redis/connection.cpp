// See connection.hpp.
#include "redis/connection.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <hiredis/hiredis.h>

namespace kelto::redis {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

// Speaks the Redis protocol over one Asio socket and matches replies to commands purely by their
// order. open() resolves, connects, starts the read loop and sends the handshake; until that is
// answered, command() refuses work. Bytes leave through queue() and write() and come back through
// read(), convert() and dispatch(). pending_ holds one entry per command that awaits a reply, so
// its order must stay the order of the bytes written. Errors and close() both end in fail(), which
// moves state_ to closed, and the asynchronous callbacks check that state before they go on.
Reply convert(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::string;
      break;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::status;
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::error;
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::integer;
      out.integer = r.integer;
      return out;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::array;
      out.elements.reserve(r.elements);
      for (std::size_t i = 0; i < r.elements; ++i) out.elements.push_back(convert(*r.element[i]));
      return out;
    default:
      // Nil lands here and keeps the default type; returning early also avoids reading r.str,
      // which is not set for it.
      return out;
  }
  out.str.assign(r.str, r.len);
  return out;
}

Reply error_reply(std::string text) {
  Reply r;
  r.type = Reply::Type::error;
  r.str = std::move(text);
  return r;
}

// The command in the protocol's request form: an array of bulk strings.
void format(std::string& out, const std::vector<std::string>& args) {
  // {"GET", "a"} becomes *2, $3, GET, $1, a, each ended by CR LF. Lengths count bytes, so an
  // argument may itself hold spaces or line breaks.
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (const std::string& a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out += a;
    out += "\r\n";
  }
}

}  // namespace

Connection::Connection(net::io_context& io, Endpoint endpoint)
    : io_(io), endpoint_(std::move(endpoint)), resolver_(io), socket_(io), reader_(redisReaderCreate()) {}

Connection::~Connection() { redisReaderFree(reader_); }

void Connection::open(std::function<void(bool)> on_ready) {
  on_ready_ = std::move(on_ready);
  state_ = State::connecting;
  resolver_.async_resolve(
      endpoint_.host, endpoint_.port,
      [self = shared_from_this()](error_code ec, const net::ip::tcp::resolver::results_type& results) {
        // close() may have run while this callback was already queued, so the cancel in fail()
        // alone does not stop it.
        if (self->state_ != State::connecting) return;
        if (ec) return self->fail(true);
        net::async_connect(self->socket_, results, [self](error_code ec, const net::ip::tcp::endpoint&) {
          if (self->state_ != State::connecting) return;
          if (ec) return self->fail(true);
          self->on_connected();
        });
      });
}

void Connection::on_connected() {
  error_code ignored;
  socket_.set_option(net::ip::tcp::no_delay(true), ignored);
  socket_.set_option(net::socket_base::keep_alive(true), ignored);
  read();
  // AUTH and SELECT go first; commands flow once both are answered.
  std::vector<std::vector<std::string>> handshake;
  if (!endpoint_.password.empty()) {
    if (endpoint_.user.empty())
      handshake.push_back({"AUTH", endpoint_.password});
    else
      handshake.push_back({"AUTH", endpoint_.user, endpoint_.password});
  }
  if (endpoint_.database != 0) handshake.push_back({"SELECT", std::to_string(endpoint_.database)});
  if (handshake.empty()) {
    state_ = State::ready;
    return on_ready_(true);
  }
  // Shared by the handshake handlers: with AUTH and SELECT it starts at 2, and the second good
  // answer makes the connection ready. The handlers can capture plain `this` because they live in
  // pending_, which this object owns.
  auto left = std::make_shared<std::size_t>(handshake.size());
  for (const auto& args : handshake) {
    queue(args, [this, left](const Reply& r) {
      // When AUTH fails, fail() answers the waiting SELECT handler with an error too; the state is
      // closed by then, so on_ready_ still runs once.
      if (state_ != State::connecting) return;
      if (r.is_error()) return fail(true);
      if (--*left == 0) {
        state_ = State::ready;
        on_ready_(true);
      }
    });
  }
}

void Connection::command(std::vector<std::string> args, ReplyHandler on_reply) {
  if (state_ != State::ready) {
    // Posted rather than called, so a handler never runs inside the caller's own call to
    // command().
    if (on_reply) net::post(io_, [h = std::move(on_reply)] { h(error_reply("not connected")); });
    return;
  }
  queue(args, std::move(on_reply));
}

void Connection::queue(const std::vector<std::string>& args, ReplyHandler handler) {
  format(out_, args);
  // A subscription's confirmations arrive as messages, not as replies.
  bool push_reply = !args.empty() && (args[0] == "SUBSCRIBE" || args[0] == "UNSUBSCRIBE");
  // An entry without a reply of its own would take the next command's reply and shift every later
  // one.
  if (!push_reply) pending_.push_back({std::move(handler), Clock::now()});
  write();
}

void Connection::write() {
  // One write at a time, as overlapping async_write calls could mix their bytes. Commands queued
  // meanwhile gather in out_ and leave together in the next write.
  if (writing_ || out_.empty()) return;
  writing_ = true;
  in_flight_.swap(out_);
  net::async_write(socket_, net::buffer(in_flight_), [self = shared_from_this()](error_code ec, std::size_t) {
    self->writing_ = false;
    self->in_flight_.clear();
    if (self->state_ == State::closed) return;
    if (ec) return self->fail(true);
    self->write();
  });
}

void Connection::read() {
  socket_.async_read_some(net::buffer(read_buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
    if (self->state_ == State::closed) return;
    if (ec) return self->fail(true);
    if (redisReaderFeed(self->reader_, self->read_buffer_.data(), n) != REDIS_OK) return self->fail(true);
    // One read may bring several replies or only part of one. The loop drains the complete ones; a
    // null reply means the rest must wait for more bytes, which the reader keeps.
    for (;;) {
      void* raw = nullptr;
      if (redisReaderGetReply(self->reader_, &raw) != REDIS_OK) return self->fail(true);
      if (raw == nullptr) break;
      Reply reply = convert(*static_cast<redisReply*>(raw));
      freeReplyObject(raw);
      self->dispatch(std::move(reply));
      // The handler just run may have called close().
      if (self->state_ == State::closed) return;
    }
    self->read();
  });
}

void Connection::dispatch(Reply reply) {
  if (!pending_.empty()) {
    ReplyHandler handler = std::move(pending_.front().handler);
    // Removed before the handler runs, so if the handler closes the connection, fail() does not
    // call it a second time.
    pending_.pop_front();
    if (handler) handler(reply);
    return;
  }
  if (on_push) on_push(reply);
}

Connection::Clock::time_point Connection::waiting_since() const {
  return pending_.empty() ? Clock::time_point::max() : pending_.front().sent;
}

void Connection::close() { fail(false); }

void Connection::fail(bool notify) {
  if (state_ == State::closed) return;
  const bool was_connecting = state_ == State::connecting;
  // Set before any handler runs: a command() issued from one is then refused, and a nested fail()
  // returns at once.
  state_ = State::closed;
  error_code ignored;
  resolver_.cancel();
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  std::deque<Pending> waiting;
  waiting.swap(pending_);
  for (Pending& p : waiting)
    if (p.handler) p.handler(error_reply("connection lost"));
  if (!notify) return;
  if (was_connecting)
    on_ready_(false);
  else if (on_closed)
    on_closed();
}

}  // namespace kelto::redis
