// What every realtime connection shares: the realtime thread's io_context, the limits, the
// join authentication, the rooms and the set of open sessions. Lives on the realtime thread.
#pragma once

#include "realtime/client.hpp"
#include "realtime/hub.hpp"
#include "realtime/limits.hpp"

#include <boost/asio/io_context.hpp>

#include <unordered_set>

namespace kelto::realtime {

class Session;

struct Context {
  boost::asio::io_context& io;
  const Limits& limits;
  const Auth& auth;
  Hub hub;
  std::unordered_set<Session*> sessions;
};

}  // namespace kelto::realtime
