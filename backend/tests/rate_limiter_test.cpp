// The sign-up token bucket: burst, refill over time, addresses kept apart, and the key an
// address is counted under.
#include <gtest/gtest.h>

#include "auth/rate_limiter.hpp"

namespace kelto {
namespace {
using namespace std::chrono_literals;

TEST(SignupRateLimit, AllowsTheBurstThenRefillsAtTheHourlyRate) {
  RateLimiter limiter(30, 3);  // 30 an hour: one every 120 s
  auto t = RateLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("10.0.0.1", t)) << i;
  EXPECT_FALSE(limiter.allow("10.0.0.1", t));
  // At one token per 120 s, 119 s yields 119/120 of a token, short of the whole one a call needs.
  // The call at 121 s passes, so refused calls cost nothing, and it leaves about 1/120, too little
  // at 122 s.
  EXPECT_FALSE(limiter.allow("10.0.0.1", t + 119s));
  EXPECT_TRUE(limiter.allow("10.0.0.1", t + 121s));
  EXPECT_FALSE(limiter.allow("10.0.0.1", t + 122s));
  // A long pause refills only up to the burst.
  auto later = t + 100h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("10.0.0.1", later)) << i;
  EXPECT_FALSE(limiter.allow("10.0.0.1", later));
}

TEST(SignupRateLimit, EachAddressHasItsOwnBucket) {
  RateLimiter limiter(30, 1);
  auto t = RateLimiter::Clock::time_point{} + 1000h;
  EXPECT_TRUE(limiter.allow("10.0.0.1", t));
  EXPECT_FALSE(limiter.allow("10.0.0.1", t));
  EXPECT_TRUE(limiter.allow("10.0.0.2", t));
}

TEST(SignupRateLimit, ForgettingIdleAddressesKeepsLimitsForBusyOnes) {
  RateLimiter limiter(30, 1);
  auto t = RateLimiter::Clock::time_point{} + 1000h;
  EXPECT_TRUE(limiter.allow("busy", t));
  // These entries were last used some ten hours before t, so their buckets are full again and
  // dropping them loses nothing. The busy bucket was emptied at t and needs 120 s for a token, so
  // it has to survive the 10050 newcomers.
  for (int i = 0; i < 10050; ++i) limiter.allow("idle-" + std::to_string(i), t - 10h + std::chrono::seconds(i % 60));
  EXPECT_FALSE(limiter.allow("busy", t + 1s));
}

TEST(ClientGroup, IPv4ByAddressIPv6ByItsSlash64LinkLocalAsOneLoopbackApart) {
  struct Case {
    const char* address;
    const char* bucket;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"169.254.77.2", "169.254.0.0/16"},
      {"169.254.200.9", "169.254.0.0/16"},
      {"::ffff:169.254.1.1", "169.254.0.0/16"},
      {"169.253.255.255", "169.253.255.255"},
      {"fe80::1", "fe80::/64"},
      {"127.0.0.1", "127.0.0.1"},
      {"127.5.6.7", "127.5.6.7"},
      {"::1", "::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"unknown", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_group(c.address), c.bucket) << c.address;
}

}  // namespace
}  // namespace kelto
