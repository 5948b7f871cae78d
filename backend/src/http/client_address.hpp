// Who a request comes from. Directly connected clients are their socket's peer; behind a
// reverse proxy the peer is the proxy, and only a proxy the operator trusts may say who the
// client is (X-Forwarded-For or Forwarded): anybody else could name any address and escape
// the per-address limits.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string_view>
#include <vector>

#include "address_range.hpp"

namespace kelto {

// The client's address. From a trusted peer, the chain the headers give (Forwarded wins over
// X-Forwarded-For) is walked from the right: trusted proxies are skipped and the first
// address that is not one is the client; an entry that is not an address stops the walk at
// the hop before it. From any other peer the headers are ignored.
boost::asio::ip::address client_address(const boost::asio::ip::address& peer, std::string_view x_forwarded_for,
                                        std::string_view forwarded, const std::vector<AddressRange>& trusted);

}  // namespace kelto
