// The seam between the HTTP server and the realtime rooms (backend/src/realtime). main()
// builds the hook with realtime::make_hook before the server accepts.
//
// - The HTTP server has already checked the publishable key (header `apikey` or query
//   parameter `apikey`), answered CORS preflights and bounded the body by max_body_bytes.
// - GET /realtime/v1/websocket with Upgrade: websocket goes to on_websocket with the socket
//   (and, on a TLS port, what carries its established TLS session) and the parsed upgrade request; the
//   realtime service takes the socket over to its own thread, answers the upgrade itself and
//   logs what it wants with log_request().
// - POST /realtime/v1/api/broadcast goes to on_http_broadcast; the server adds CORS headers to
//   its response and logs it like any request.
// - on_stop runs on SIGINT/SIGTERM, after the listener has closed; it closes every socket.
// - finish_remote_clients runs when a listener for other machines closes (the launcher stops
//   sharing its room); open_connections counts the players a launcher announces.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include "config.hpp"
#include "http/message.hpp"
#include "http/transport.hpp"

namespace kelto {

class BanList;

// A connection leaving the HTTP server: its socket and, when it came over TLS, what wraps the
// socket (with the TLS session it carries) into its transport once the realtime thread has
// taken the socket over. Empty for a plain connection.
struct UpgradedSocket {
  boost::asio::ip::tcp::socket socket;
  std::function<std::unique_ptr<Transport>(boost::asio::ip::tcp::socket socket)> secure;
};

// `client_address` is the client's address as the HTTP server resolved it; `early_bytes` are
// what the client sent behind its upgrade request, already read off the stream (and decrypted).
struct RealtimeHook {
  std::function<void(UpgradedSocket&& connection, HttpRequest&& upgrade, std::string_view client_address,
                     std::string early_bytes)>
      on_websocket;
  std::function<HttpResponse(const HttpRequest& request, std::string_view client_address)> on_http_broadcast;
  std::function<void()> on_stop;
  // Ends the realtime connections of every client that is not on this machine.
  std::function<void()> finish_remote_clients;
  std::function<std::size_t()> open_connections;
  // Ends the realtime connections of members the bans (read again) now keep out.
  std::function<void()> finish_banned;
  // Calls `done`, on the rooms' thread, with the addresses the account's connections come from.
  std::function<void(std::string account, std::function<void(std::vector<std::string>)> done)> addresses_of;
};

namespace realtime {
class Hub;
class NodeLink;
// Links this node's rooms to the other nodes' (the Redis cluster of realtime/cluster.hpp,
// which only the operators' server carries), on the realtime thread's `io`; `node_id` names
// this node to the others.
using NodeLinkFactory =
    std::function<std::unique_ptr<NodeLink>(boost::asio::io_context& io, Hub& hub, const std::string& node_id)>;

// Defined by kelto_realtime. `settings` outlives the hook (it lives for the whole run).
// Without `link` the rooms are this node's alone. With settings.threads 1 the rooms run on
// `io` (the server's), else on a thread of their own.
// `bans` outlives the hook too.
RealtimeHook make_hook(boost::asio::io_context& io, const Settings& settings, const BanList& bans,
                       NodeLinkFactory link = {});
}  // namespace realtime

}  // namespace kelto
