// What every realtime connection shares: the realtime thread's io_context, the limits, the
// join authentication, the rooms and the set of open connections. Lives on the realtime thread.
#pragma once

#include "realtime/client.hpp"
#include "realtime/hub.hpp"
#include "realtime_limits.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <unordered_map>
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
  // Open connections per client group (auth/rate_limiter.hpp).
  std::unordered_map<std::string, std::size_t> per_address;
  // Open connections, readable from any thread.
  std::atomic<std::size_t> open_connections{0};
  // Every read lands here first (one thread, so one buffer serves every connection).
  std::vector<char> scratch = std::vector<char>(64 * 1024);
};

}  // namespace kelto::realtime
