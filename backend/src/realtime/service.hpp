// The realtime service: one thread running its own io_context, on which every WebSocket
// connection and the rooms live, so room state needs no locks and fan-out is plain calls.
// Connections arrive from the HTTP server's threads (the socket moves over to this thread);
// HTTP broadcasts are posted over. A periodic sweep ends idle connections and the votes to
// kick whose time ran out. A server served by one thread shares it instead: the rooms then
// run on the server's io_context, and sockets stay where they were accepted (on Windows a
// socket cannot move to another io_context at all).
#pragma once

#include "realtime/client.hpp"
#include "realtime/context.hpp"
#include "realtime/http_broadcast.hpp"
#include "realtime/hub.hpp"
#include "realtime/transport.hpp"
#include "realtime/ws_connection.hpp"
#include "realtime_hook.hpp"
#include "realtime_limits.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kelto::realtime {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

class Service {
 public:
  // With `link` the rooms span every node it links (see cluster.hpp). With `shared_io` the
  // rooms run there, on its one thread, and have none of their own.
  Service(const Limits& limits, Auth auth, std::uint64_t ref_seed, const NodeLinkFactory& link = {},
          boost::asio::io_context* shared_io = nullptr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void start();
  // Ends every connection (their presences leave, on every node) and joins the thread; on a
  // shared io_context, called from its thread. Idempotent.
  void stop();

  // Any thread. Takes over a connection whose WebSocket upgrade request has been read (and
  // whose key has been checked); `vsn` in the request's query picks the framing.
  // `early_bytes` are what the client sent after its request, already read off the socket.
  void accept(UpgradedSocket connection, UpgradeRequest request, std::string client_address, std::string early_bytes);
  // Any thread. Delivers HTTP broadcasts to their rooms.
  void deliver(std::vector<HttpBroadcast> messages);
  // Any thread. Ends the connections of every client that is not on this machine.
  void finish_remote_clients();
  // Ends the connections the operator's bans now keep out (by account or address).
  void finish_banned();
  // Calls `done` on the rooms' thread with the addresses of the account's connections.
  void addresses_of(std::string account, std::function<void(std::vector<std::string>)> done);
  // Any thread.
  std::size_t open_connections() const { return ctx_.open_connections; }

 private:
  void accept_here(std::unique_ptr<Transport> transport, UpgradeRequest request, std::string client_address,
                   std::string early_bytes);
  void schedule_sweep();
  void sweep();
  // Releases what the rooms hold at `due` (and what is due later, in turn).
  void arm_hold(std::chrono::steady_clock::time_point due);
  // On the rooms' thread: closes every connection and the link, then calls `done`.
  void close_all(std::function<void()> done);

  Limits limits_;
  Auth auth_;
  std::string node_id_;                              // empty for a lone node
  std::unique_ptr<boost::asio::io_context> own_io_;  // none on a shared one
  boost::asio::io_context& io_;
  bool stopped_ = false;
  Context ctx_;
  std::unique_ptr<NodeLink> link_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer hold_timer_;
  bool hold_armed_ = false;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace kelto::realtime
