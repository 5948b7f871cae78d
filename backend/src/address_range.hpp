// Addresses and ranges of them as the settings name them ("127.0.0.1, 10.0.0.0/8, ::1"): the
// reverse proxies the server trusts, read by the settings and matched by the HTTP server.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"

namespace kelto {

// An address with a prefix length: 10.0.0.0/8, 2001:db8::/32, or one address (full length).
struct AddressRange {
  boost::asio::ip::address base;
  unsigned prefix = 0;
  bool contains(const boost::asio::ip::address& a) const;
};

// The ranges "127.0.0.1, 10.0.0.0/8, ::1" lists, or why they are none (400 invalid_address).
Result<std::vector<AddressRange>> parse_address_ranges(std::string_view text);

// IPv4 clients of a dual-stack socket show up as ::ffff:a.b.c.d; compared as IPv4.
boost::asio::ip::address plain_address(const boost::asio::ip::address& a);
// One address in its plain form, or none.
std::optional<boost::asio::ip::address> parse_address(std::string_view text);

}  // namespace kelto
