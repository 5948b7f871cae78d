// One connection to Redis on an Asio executor, never blocking its thread: the socket is
// Asio's, the protocol parser is hiredis's reader. Commands are queued and written in order
// (one connection keeps the order of everything sent through it); each reply goes to its
// command's handler. A connection that has subscribed gets its messages through on_push.
// When the connection ends, every waiting handler gets an error reply, then on_closed runs.
// Not thread-safe: use it from the thread that runs its io_context.
#pragma once

#include "redis/endpoint.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct redisReader;

namespace kelto::redis {

struct Reply {
  enum class Type { string, array, integer, nil, status, error };
  Type type = Type::nil;
  std::string str;  // string, status and error text
  long long integer = 0;
  std::vector<Reply> elements;

  bool is_error() const { return type == Type::error; }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;
  using ReplyHandler = std::function<void(const Reply&)>;

  Connection(boost::asio::io_context& io, Endpoint endpoint);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves, connects and authenticates; `on_ready` runs once with true when commands can
  // flow, or false when the connection could not be made (on_closed does not run then).
  void open(std::function<void(bool)> on_ready);
  // Queues a command; `on_reply` may be empty when the reply does not matter. On a
  // connection that is not ready the handler gets an error reply at once.
  void command(std::vector<std::string> args, ReplyHandler on_reply = {});
  // Ends the connection; waiting handlers get an error reply, on_ready and on_closed do not run.
  void close();

  bool ready() const { return state_ == State::ready; }
  // Since when the oldest reply has been awaited (time_point::max() when none is).
  Clock::time_point waiting_since() const;

  // Messages of a subscribed connection: arrays such as ["message", channel, payload].
  std::function<void(const Reply&)> on_push;
  // The connection ended by itself (Redis closed it, or a read or write failed).
  std::function<void()> on_closed;

 private:
  enum class State { idle, connecting, ready, closed };
  struct Pending {
    ReplyHandler handler;
    Clock::time_point sent;
  };

  void on_connected();
  void queue(const std::vector<std::string>& args, ReplyHandler handler);
  void write();
  void read();
  void dispatch(Reply reply);
  void fail(bool notify);

  boost::asio::io_context& io_;
  Endpoint endpoint_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  std::function<void(bool)> on_ready_;
  State state_ = State::idle;
  redisReader* reader_;
  std::vector<char> read_buffer_ = std::vector<char>(16 * 1024);
  std::string out_;        // formatted commands not yet handed to the socket
  std::string in_flight_;  // the bytes of the write under way
  bool writing_ = false;
  std::deque<Pending> pending_;
};

}  // namespace kelto::redis
