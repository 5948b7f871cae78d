// Which hosts the room page may reach over plain HTTP: this machine, and addresses that only
// exist on a local network (IPv4 10/8, 172.16/12, 192.168/16, 169.254/16; IPv6 fc00::/7,
// fe80::/10). Everything else needs https. The command line's --server and the rooms heard on
// the network both go by this rule.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string_view>

namespace kd {

bool is_local_network_address(const boost::asio::ip::address& address);

// `host` as it stands in a URL: a name, a dotted IPv4 address or a bracketed IPv6 one.
bool may_use_plain_http(std::string_view host);

}  // namespace kd
