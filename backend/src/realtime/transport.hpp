// A realtime connection's transport (http/transport.hpp) on the realtime thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "http/realtime_hook.hpp"
#include "http/transport.hpp"

namespace kelto::realtime {

// Takes a connection over onto `io`. A plain socket reads through `scratch`, the thread's one
// buffer (idle connections then hold none); a TLS connection brings its own transport.
std::unique_ptr<Transport> make_transport(boost::asio::io_context& io, UpgradedSocket connection,
                                          std::vector<char>& scratch);

}  // namespace kelto::realtime
