// Connections and the accept loop. Connections live on their worker's io_context only, so
// nothing is shared between threads except the read-only handler and file set.
#include "http_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "request_parser.hpp"

#ifdef __linux__
#include "pipe_sender.hpp"
#endif

#include <array>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <thread>

namespace kd {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Sockets bound to their worker's io_context directly: no type-erased executor per operation.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         asio::io_context::executor_type>;

namespace {

// A header past this limit makes the parser fail with header_limit, which on_read answers with
// 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(10);
// Bodies from this size on are spliced rather than copied where the system allows it.
constexpr std::size_t kSpliceFrom = 64 * 1024;

// "HTTP/1.1 200 OK\r\n" and the like; the version digit is set per reply.
std::string_view status_line(unsigned status) {
  switch (status) {
    case 200:
      return "HTTP/1.1 200 OK\r\n";
    case 206:
      return "HTTP/1.1 206 Partial Content\r\n";
    case 301:
      return "HTTP/1.1 301 Moved Permanently\r\n";
    case 304:
      return "HTTP/1.1 304 Not Modified\r\n";
    case 400:
      return "HTTP/1.1 400 Bad Request\r\n";
    case 403:
      return "HTTP/1.1 403 Forbidden\r\n";
    case 404:
      return "HTTP/1.1 404 Not Found\r\n";
    case 405:
      return "HTTP/1.1 405 Method Not Allowed\r\n";
    case 409:
      return "HTTP/1.1 409 Conflict\r\n";
    case 412:
      return "HTTP/1.1 412 Precondition Failed\r\n";
    case 416:
      return "HTTP/1.1 416 Requested Range Not Satisfiable\r\n";
    case 431:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    // A status without a case above goes out as 500, so a new one needs its own line. The longest
    // lines, 416 and 431, take 46 characters; copy() in send would silently cut one longer than
    // the 64 of status_line_.
    default:
      return "HTTP/1.1 500 Internal Server Error\r\n";
  }
}

// "Date: ..." in IMF-fixdate, formatted once per second per thread.
std::string_view date_line() {
  // The current time is not -1, so the first call on a thread formats the line. The returned view
  // points into this thread's buffer, which a call in a later second overwrites; send therefore
  // copies it.
  thread_local std::time_t formatted_second = -1;
  thread_local std::array<char, 48> line{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_second) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    length = std::strftime(line.data(), line.size(), "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
    formatted_second = now;
  }
  return {line.data(), length};
}

bool is_transient(const error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
         error == boost::system::errc::too_many_files_open_in_system || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == asio::error::interrupted || error == asio::error::try_again ||
         error == asio::error::connection_reset;
}

// The peer sent something that is not HTTP; anything else (a closed or reset connection,
// a message cut short) just ends the connection.
bool is_malformed_request(const error_code& error) {
  return error.category() == make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

// One client connection, going round read_request, read_head, on_read, send and on_write until
// close. Pending handlers hold a shared_ptr to it, which keeps it alive without any list of
// connections, so it must be owned by a shared_ptr before read_request is called.
class SiteConnection : public std::enable_shared_from_this<SiteConnection> {
 public:
  SiteConnection(Socket socket, const SiteHandler& handler, const ConnectionTimeouts& timeouts)
      : socket_(std::move(socket)), handler_(handler), timeouts_(timeouts), deadline_(socket_.get_executor()) {}

  Socket::executor_type socket_executor() { return socket_.get_executor(); }

  // Waits for the next request's first byte (unless it is already buffered), then reads
  // the request; each phase has its own deadline.
  void read_request() {
    // A client may send its next request early, and the previous read may already have pulled
    // those bytes into buffer_. The socket need not become readable again for them, so waiting
    // here could time out a request that has arrived.
    if (buffer_.size() != 0) return read_head();
    arm_deadline(timeouts_.idle);
    socket_.async_wait(Socket::wait_read, [self = shared_from_this()](error_code error) {
      if (error) return self->close();
      self->read_head();
    });
  }

 private:
  void read_head() {
    arm_deadline(timeouts_.read);
    parser_.emplace(head_);
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code error, std::size_t) { self->on_read(error); });
  }

  // Closing the socket ends whatever read is pending. A deadline moved on or lifted meanwhile
  // leaves an earlier wait's handler (even one already queued) to find its expiry in the
  // future and do nothing.
  void arm_deadline(std::chrono::milliseconds timeout, bool reset = false) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this(), reset](error_code error) {
      if (error || self->deadline_.expiry() > std::chrono::steady_clock::now()) return;
      if (reset) {
        error_code ignored;
        self->socket_.set_option(asio::socket_base::linger(true, 0), ignored);
      }
      self->close();
    });
  }

  void on_read(const error_code& error) {
    deadline_.expires_at(Timer::time_point::max());
    if (error) {
      if (!is_malformed_request(error)) return close();
      reply_ = SiteHandler::bad_request();
      if (error == http::error::header_limit) reply_.status = 431;
      // The head may not have been parsed far enough to give a version, so 1.1 is assumed. The
      // connection then closes, because the start of a next request cannot be found in the
      // remaining bytes.
      return send(11, false);
    }
    reply_ = handler_.handle(head_.view());
    send(head_.version, parser_->keep_alive() && !reply_.close_after);
  }

  // Gathers status line, reply fields, date and connection field with the closing blank line, then
  // the body. The buffers are views, so what they point to must outlast the write: hence the
  // member arrays and reply_ instead of locals.
  void send(unsigned version, bool keep_alive) {
    keep_alive_ = keep_alive;
    const std::size_t status_length = status_line(reply_.status).copy(status_line_.data(), status_line_.size());
    // Index 7 is the last digit of "HTTP/1.1"; version 10 makes it "HTTP/1.0".
    status_line_[7] = version == 10 ? '0' : '1';
    const std::string_view date = date_line();
    const std::size_t date_length = date.copy(date_.data(), date_.size());
    std::string_view connection;
    if (!keep_alive) {
      connection = "Connection: close\r\n\r\n";
    } else if (version == 10) {
      connection = "Connection: keep-alive\r\n\r\n";
    } else {
      connection = "\r\n";
    }
    buffers_.clear();
    buffers_.emplace_back(status_line_.data(), status_length);
    const std::string_view fields = reply_.header_fields();
    buffers_.emplace_back(fields.data(), fields.size());
    buffers_.emplace_back(date_.data(), date_length);
    buffers_.emplace_back(connection.data(), connection.size());
    // Armed once for the whole reply: the rounds of splice_body run under this same deadline, so a
    // client taking a few bytes at a time does not extend it.
    arm_deadline(timeouts_.write, true);
#ifdef __linux__
    // A single piece of 65536 bytes is spliced; one of 65535, or a body in several pieces, joins
    // the gather write below. The header is written out first, since the spliced bytes must follow
    // it on the socket.
    if (reply_.with_body && reply_.body.size() == 1 && reply_.body.front().size() >= kSpliceFrom) {
      unsent_ = reply_.body.front();
      asio::async_write(socket_, buffers_, [self = shared_from_this()](error_code error, std::size_t) {
        if (error) return self->close();
        self->splice_body();
      });
      return;
    }
#endif
    if (reply_.with_body) {
      for (std::string_view piece : reply_.body) buffers_.emplace_back(piece.data(), piece.size());
    }
    asio::async_write(socket_, buffers_,
                      [self = shared_from_this()](error_code error, std::size_t) { self->on_write(error); });
  }

#ifdef __linux__
  void splice_body() {
    if (!pipe_) pipe_.emplace();
    error_code error;
    // pump gets the raw descriptor, outside Asio, so the descriptor itself must be non-blocking;
    // otherwise a full socket could hold up this worker's thread and the other connections on it.
    socket_.native_non_blocking(true, error);
    if (!pipe_->usable() || error) {
      asio::async_write(socket_, asio::buffer(unsent_.data(), unsent_.size()),
                        [self = shared_from_this()](error_code e, std::size_t) { self->on_write(e); });
      return;
    }
    switch (pipe_->pump(socket_.native_handle(), unsent_)) {
      case PipeSender::Progress::done:
        return on_write({});
      case PipeSender::Progress::socket_full:
        socket_.async_wait(Socket::wait_write, [self = shared_from_this()](error_code e) {
          if (e) return self->close();
          self->splice_body();
        });
        return;
      case PipeSender::Progress::failed:
        return close();
    }
  }
#endif

  void on_write(const error_code& error) {
    deadline_.expires_at(Timer::time_point::max());
    if (error || !keep_alive_) return close();
    read_request();
  }

  void close() {
    error_code ignored;
    // Cancelling releases the shared_ptr in the deadline's handler, which would otherwise keep the
    // object until the expiry. close() may run twice, first from a deadline and then from the read
    // or write it aborted; socket errors are ignored for that reason too.
    deadline_.cancel();
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  Socket socket_;
  const SiteHandler& handler_;
  const ConnectionTimeouts& timeouts_;
  Timer deadline_;
  beast::flat_buffer buffer_;
  RequestHead head_;
  std::optional<RequestParser> parser_;
  Reply reply_;
  bool keep_alive_ = false;
  std::array<char, 64> status_line_{};
  std::array<char, 48> date_{};
  std::vector<asio::const_buffer> buffers_;
#ifdef __linux__
  std::optional<PipeSender> pipe_;  // made on the first large body
  std::string_view unsent_;
#endif
};

}  // namespace

struct HttpServer::Worker {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  // Made with the worker, so the descriptors its context waits with are opened at start: made
  // on the first connection, when an attack may have taken every descriptor, they would throw.
  Timer reactor_opener{context};
};

HttpServer::HttpServer(const SiteHandler& handler, unsigned threads, ConnectionTimeouts timeouts)
    : handler_(handler),
      timeouts_(timeouts),
      workers_([&] {
        std::vector<std::unique_ptr<Worker>> workers;
        // Zero threads still give one worker, which front() and the modulo in accept() depend on.
        // Workers sit behind pointers because an io_context cannot be moved.
        for (unsigned i = 0; i < std::max(threads, 1u); ++i) workers.push_back(std::make_unique<Worker>());
        return workers;
      }()),
      acceptor_(workers_.front()->context),
      retry_timer_(workers_.front()->context) {
#ifndef _WIN32
  // splice() has no MSG_NOSIGNAL: a peer that resets during a spliced body would raise
  // SIGPIPE and end the process. The failed call's error is all a connection needs.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Defined here, where Worker is complete. Members go in reverse order: timer and acceptor before
// the io_context they use, then the workers with their remaining connections before the timeouts
// those refer to.
HttpServer::~HttpServer() = default;

error_code HttpServer::listen(const tcp::endpoint& endpoint) {
  error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (error) return error;
#ifndef _WIN32
  // On Windows this option would let a second instance share a port that is in use.
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (error) return error;
#endif
  acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  // A closed acceptor can be opened again, so the caller may try another endpoint after a failed
  // bind or listen.
  if (error) {
    error_code ignored;
    acceptor_.close(ignored);
  }
  return error;
}

unsigned short HttpServer::port() const {
  error_code ignored;
  return acceptor_.local_endpoint(ignored).port();
}

// The calling thread runs worker 0, which does the accepting besides its share of the connections.
// Accept handlers run there alone, so next_worker_ and failure_ need no lock.
error_code HttpServer::run() {
  accept();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers_.size(); ++i) {
    threads.emplace_back([&context = workers_[i]->context] { context.run(); });
  }
  workers_.front()->context.run();
  // Once worker 0 has stopped, the others must stop too, or the joins would wait forever. Stopping
  // a context twice does no harm.
  stop();
  for (std::thread& thread : threads) thread.join();
  return failure_;
}

void HttpServer::stop() {
  // Signals the contexts without waiting for handlers in progress. run() does not restart them, so
  // after an earlier stop() it returns at once.
  for (const auto& worker : workers_) worker->context.stop();
}

void HttpServer::accept() {
  asio::io_context& target = workers_[next_worker_++ % workers_.size()]->context;
  acceptor_.async_accept(target, [this](error_code error, Socket socket) {
    if (error) return on_accept_failure(error);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<SiteConnection>(std::move(socket), handler_, timeouts_);
    // This handler runs on worker 0, but the connection belongs to the target worker's thread, so
    // its first step is posted there. Started here, two threads could touch its socket and timer
    // at once.
    asio::post(connection->socket_executor(), [connection] { connection->read_request(); });
    accept();
  });
}

void HttpServer::on_accept_failure(const error_code& error) {
  if (error == asio::error::operation_aborted) return;
  if (is_transient(error)) {
    // When descriptors run out, a retry without a pause would fail again at once and spin the
    // thread.
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([this](error_code timer_error) {
      if (!timer_error) accept();
    });
    return;
  }
  failure_ = error;
  stop();
}

}  // namespace kd
