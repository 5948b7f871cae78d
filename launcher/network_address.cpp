/*
 * Decides whether a host may be reached over plain HTTP by parsing it as an address and testing
 * its leading bytes against the local ranges. Nothing is looked up: apart from localhost, a name
 * fails to parse and is refused.
 */
#include "network_address.hpp"

#include <algorithm>
#include <string>

namespace kd {
namespace {

bool equals_no_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_local_network_v4(const boost::asio::ip::address_v4& address) {
  const auto b = address.to_bytes();
  // The mask keeps the high four bits of the second byte: 172.20 gives 16 and passes, 172.32 gives
  // 32 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254);
}

}  // namespace

bool is_local_network_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_local_network_v4(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return is_local_network_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  const auto b = v6.to_bytes();
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

bool may_use_plain_http(std::string_view host) {
  if (equals_no_case(host, "localhost")) return true;
  boost::system::error_code ec;
  boost::asio::ip::address address;
  // Both brackets must be present, so the length is at least two and the subtraction cannot wrap;
  // "[]" leaves an empty string, which fails to parse.
  if (host.starts_with('[') && host.ends_with(']')) {
    address = boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
  } else {
    address = boost::asio::ip::make_address_v4(std::string(host), ec);
  }
  // A zone ("%eth0") names an interface of this machine, not a host a page can address.
  if (ec || (address.is_v6() && address.to_v6().scope_id() != 0)) return false;
  return address.is_loopback() || is_local_network_address(address);
}

}  // namespace kd
