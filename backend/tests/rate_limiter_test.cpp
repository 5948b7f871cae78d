// The sign-up token bucket: burst, refill over time, addresses kept apart, and the key an
// address is counted under.
#include <gtest/gtest.h>

#include "auth/rate_limiter.hpp"

namespace kelto {
namespace {
using namespace std::chrono_literals;

// At 119 s the bucket holds 0.99 of a token, too little; at 121 s it holds just over one. The
// refusals in between cost nothing, or the call at 121 s would fail too. In 100 hours 3000 tokens
// would accrue, but three are kept.
TEST(SignupRateLimit, AllowsTheBurstThenRefillsAtTheHourlyRate) {
  RateLimiter limiter(30, 3);  // 30 an hour: one every 120 s
  auto t = RateLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("10.0.0.1", t)) << i;
  EXPECT_FALSE(limiter.allow("10.0.0.1", t));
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

// The idle addresses were last seen about ten hours before t, so their buckets are full again and
// can be dropped without changing any answer. The busy one has regained just 1/120 of a token, so
// forgetting it would wrongly allow the last call.
TEST(SignupRateLimit, ForgettingIdleAddressesKeepsLimitsForBusyOnes) {
  RateLimiter limiter(30, 1);
  auto t = RateLimiter::Clock::time_point{} + 1000h;
  EXPECT_TRUE(limiter.allow("busy", t));
  for (int i = 0; i < 10050; ++i) limiter.allow("idle-" + std::to_string(i), t - 10h + std::chrono::seconds(i % 60));
  EXPECT_FALSE(limiter.allow("busy", t + 1s));
}

// An IPv4 address written in IPv6 form shares the plain address's bucket. Text that is no address
// is its own key.
TEST(SignupBucket, IPv4ByAddressIPv6ByItsSlash64) {
  struct Case {
    const char* address;
    const char* bucket;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"unknown", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(signup_bucket(c.address), c.bucket) << c.address;
}

}  // namespace
}  // namespace kelto
