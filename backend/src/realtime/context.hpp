// What every realtime connection shares: the realtime thread's io_context, the limits, the
// join authentication, the rooms and the set of open connections. Lives on the realtime thread.
#pragma once

#include "realtime/client.hpp"
#include "realtime/hub.hpp"
#include "realtime/limits.hpp"

#include <boost/asio/io_context.hpp>

#include <unordered_set>
#include <vector>

namespace kelto::realtime {

class WsConnection;

struct Context {
  boost::asio::io_context& io;
  const Limits& limits;
  const Auth& auth;
  Hub hub;
  std::unordered_set<WsConnection*> connections;
  // Every read lands here first (one thread, so one buffer serves every connection).
  std::vector<char> scratch = std::vector<char>(64 * 1024);
};

}  // namespace kelto::realtime
