// Whom the operator's bans keep out: accounts by id, addresses by the range they fall in
// (IPv4-mapped IPv6 as IPv4), only while a ban is in force, and what the banned are told.
#include <gtest/gtest.h>

#include "http/bans.hpp"

namespace kelto {
namespace {

// A fixed time, 2027-01-15 08:00 UTC, keeps the results independent of the real clock.
constexpr std::int64_t kNow = 1'800'000'000;

// Without the optional arguments the ban has no end and has not been lifted.
db::Ban ban(db::Ban::Kind kind, std::string target, std::optional<std::int64_t> until = {},
            std::optional<std::int64_t> lifted = {}) {
  return db::Ban{1, kind, std::move(target), "reason", kNow - 100, until, lifted};
}

TEST(Bans, KeepOutTheAccountsAndAddressesTheyNameWhileInForce) {
  using K = db::Ban::Kind;
  BanList bans;
  // Covers each way a ban can stand: without end, ended, lifted, timed but still running, and by
  // range. The last target cannot be parsed, and the other bans must work despite it.
  bans.replace({
      ban(K::account, "uid-banned"),
      ban(K::account, "uid-ended", kNow - 1),
      ban(K::account, "uid-lifted", {}, kNow - 5),
      ban(K::address, "203.0.113.7", kNow + 60),
      ban(K::address, "10.20.0.0/16"),
      ban(K::address, "2001:db8:1::/48"),
      ban(K::address, "not an address"),
  });
  struct Case {
    const char* uid;
    const char* address;
    bool out;
  } cases[] = {
      {"uid-banned", "", true},         {"uid-banned", "198.51.100.1", true},
      {"uid-other", "", false},         {"uid-ended", "", false},
      {"uid-lifted", "", false},        {"", "203.0.113.7", true},
      {"", "203.0.113.8", false},       {"", "10.20.255.1", true},
      {"", "10.21.0.1", false},         {"", "::ffff:10.20.3.4", true},
      {"", "2001:db8:1:ffff::1", true}, {"", "2001:db8:2::1", false},
      {"", "garbage", false},           {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bans.find(c.uid, c.address, kNow).has_value(), c.out) << c.uid << " " << c.address;
  // The end is exclusive: the ban runs until kNow + 60, and at exactly that second it no longer
  // applies.
  EXPECT_FALSE(bans.find({}, "203.0.113.7", kNow + 60)) << "a timed ban ends at its time";
}

TEST(Bans, TellTheBannedUntilWhenInUtc) {
  using K = db::Ban::Kind;
  // The end is 3600 seconds after kNow, hence 09:00.
  EXPECT_EQ(banned_message(ban(K::account, "u", 1'800'003'600)),
            "You are banned from this server until 2027-01-15 09:00 UTC.");
  EXPECT_EQ(banned_message(ban(K::account, "u")), "You are banned from this server for good.");
  ApiError e = banned_error(ban(K::address, "10.0.0.1"));
  EXPECT_EQ(e.status, 403u);
  EXPECT_EQ(e.code, "banned");
}

TEST(Bans, AddressTargetsAreOneAddressOrRange) {
  // An empty result means the target is accepted; otherwise it is a message. A /33 is longer than
  // the 32 bits of an IPv4 address, and two addresses in one target are refused.
  for (const char* good : {"203.0.113.7", "10.0.0.0/8", "2001:db8::/32", "::1"})
    EXPECT_EQ(check_ban_address(good), "") << good;
  for (const char* bad : {"", "10.0.0.0/33", "example.org", "10.0.0.1, 10.0.0.2"})
    EXPECT_NE(check_ban_address(bad), "") << bad;
}

}  // namespace
}  // namespace kelto
