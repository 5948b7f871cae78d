// Which address a request counts as: forwarding headers only from trusted proxies, the
// right-most untrusted hop of the chain, and the ranges that say who is trusted.
#include <gtest/gtest.h>

#include "http/client_address.hpp"

namespace kelto {
namespace {

// EXPECT is used because the ASSERT macros need a function returning void. After a failed parse
// the test is marked as failed and goes on with an empty list.
std::vector<AddressRange> ranges(std::string_view text) {
  Result<std::vector<AddressRange>> parsed = parse_address_ranges(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? *parsed : std::vector<AddressRange>{};
}

// make_address throws on text that is not an address, so a typing mistake in a case fails the
// test.
boost::asio::ip::address addr(const char* text) { return boost::asio::ip::make_address(text); }

TEST(ClientAddress, TakesTheRightMostUntrustedHopFromTrustedPeersOnly) {
  // One single address, one IPv4 range and one IPv6 range, so the cases can use trusted peers of
  // both families.
  auto trusted = ranges("127.0.0.1, 10.0.0.0/8, fd00::/8");
  struct Case {
    const char* name;
    const char* peer;
    const char* xff;
    const char* forwarded;
    const char* client;
  } cases[] = {
      {"untrusted peer: headers ignored", "203.0.113.9", "198.51.100.1", "for=198.51.100.2", "203.0.113.9"},
      {"trusted peer without headers", "127.0.0.1", "", "", "127.0.0.1"},
      {"one hop", "127.0.0.1", "198.51.100.1", "", "198.51.100.1"},
      {"a client's own forged entry on the left is not believed", "127.0.0.1", "6.6.6.6, 198.51.100.1", "",
       "198.51.100.1"},
      {"trusted hops skipped", "127.0.0.1", "198.51.100.1, 10.1.2.3, 10.9.9.9", "", "198.51.100.1"},
      {"every hop trusted: the left-most", "127.0.0.1", "10.1.1.1, 10.2.2.2", "", "10.1.1.1"},
      {"garbage stops the walk at the hop after it", "127.0.0.1", "198.51.100.1, unknown, 10.1.1.1", "", "10.1.1.1"},
      {"IPv4 with a port", "127.0.0.1", "198.51.100.1:4711", "", "198.51.100.1"},
      {"IPv6 in brackets with a port", "127.0.0.1", "[2001:db8::1]:4711", "", "2001:db8::1"},
      {"bare IPv6", "127.0.0.1", "2001:db8::2", "", "2001:db8::2"},
      {"Forwarded wins over X-Forwarded-For", "127.0.0.1", "198.51.100.1", "for=192.0.2.60;proto=https;by=10.0.0.1",
       "192.0.2.60"},
      {"Forwarded, quoted IPv6, case-insensitive name", "127.0.0.1", "",
       "For=\"[2001:db8:cafe::17]:4711\", for=10.0.0.5", "2001:db8:cafe::17"},
      {"Forwarded with an obfuscated node", "127.0.0.1", "", "for=_hidden, for=10.0.0.5", "10.0.0.5"},
      {"IPv4-mapped peer matches an IPv4 range", "::ffff:10.0.0.7", "198.51.100.1", "", "198.51.100.1"},
      {"trusted IPv6 peer", "fd00::1", "198.51.100.3", "", "198.51.100.3"},
  };
  // Both sides are parsed addresses, so the spelling of an IPv6 address does not matter to the
  // comparison.
  for (const auto& c : cases)
    EXPECT_EQ(client_address(addr(c.peer), c.xff, c.forwarded, trusted), addr(c.client)) << c.name;
}

TEST(ClientAddress, NobodyIsTrustedByDefault) {
  // With an empty list even a loopback peer has its header ignored and counts as itself.
  EXPECT_EQ(client_address(addr("127.0.0.1"), "198.51.100.1", "", {}), addr("127.0.0.1"));
}

TEST(ClientAddress, RangesMatchByPrefix) {
  // The /25 pair sits on the edge of a range: 127 leaves the 25th bit at 0 and 128 sets it. An
  // address without a prefix matches itself alone. The last two cases show that the families stay
  // apart, even for ::/0.
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  } cases[] = {
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"2001:db8::/32", "2001:db8:1::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"10.0.0.0/8", "::1", false},
      {"::/0", "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    auto r = ranges(c.range);
    // ASSERT stops the test here, because r[0] below must not be read from an empty list.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].contains(addr(c.address)), c.inside) << c.range << " " << c.address;
  }
}

}  // namespace
}  // namespace kelto
