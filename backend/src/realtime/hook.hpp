// The realtime rooms as the backend plugs them into its HTTP server (http/realtime_hook.hpp).
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "config.hpp"
#include "http/bans.hpp"
#include "http/realtime_hook.hpp"

namespace kelto::realtime {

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

}  // namespace kelto::realtime
