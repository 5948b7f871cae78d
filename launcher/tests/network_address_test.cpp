// Which hosts the page may reach over plain HTTP: this machine and the local network's own
// ranges, with the edges of each range on both sides.
#include "network_address.hpp"

#include <gtest/gtest.h>

namespace kd {
namespace {

// Runs a table of host strings through the rule that decides whether plain http is allowed,
// pairing each host with its expected verdict. Hosts are written as they stand in a URL, so IPv6
// needs its brackets and the bare "fe80::1" is refused.
struct HostCase {
  std::string_view host;
  bool plain_http;
};

TEST(PlainHttpHost, OnlyThisMachineAndLocalNetworkRanges) {
  // Neighbours pin the range edges: 172.16 to 172.31 passes while 172.15 and 172.32 fail, and febf
  // passes while fec0 fails. An IPv4-mapped address is judged by the IPv4 address inside it.
  // Octets with leading zeros, such as 001, are refused.
  for (const auto& [host, expected] : std::initializer_list<HostCase>{
           {"localhost", true},
           {"LOCALHOST", true},
           {"127.0.0.1", true},
           {"127.255.1.2", true},
           {"[::1]", true},
           {"10.0.0.1", true},
           {"10.255.255.255", true},
           {"9.255.255.255", false},
           {"11.0.0.0", false},
           {"172.16.0.1", true},
           {"172.31.255.255", true},
           {"172.15.255.255", false},
           {"172.32.0.0", false},
           {"192.168.0.1", true},
           {"192.167.255.255", false},
           {"192.169.0.0", false},
           {"169.254.77.1", true},
           {"169.253.0.1", false},
           {"169.255.0.1", false},
           {"8.8.8.8", false},
           {"0.0.0.0", false},
           {"[fc00::1]", true},
           {"[fdff:ffff::1]", true},
           {"[fbff::1]", false},
           {"[fe80::1]", true},
           {"[febf::1]", true},
           {"[fec0::1]", false},
           {"[2001:db8::1]", false},
           {"[::ffff:192.168.1.2]", true},
           {"[::ffff:8.8.8.8]", false},
           {"[fe80::1%25eth0]", false},
           {"[::2]", false},
           {"example.com", false},
           {"localhost.example", false},
           {"192.168.1", false},
           {"192.168.1.1.example", false},
           {"192.168.001.1", false},
           {"fe80::1", false},
           {"", false},
       }) {
    EXPECT_EQ(may_use_plain_http(host), expected) << host;
  }
}

}  // namespace
}  // namespace kd
