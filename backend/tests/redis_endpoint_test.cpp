// The --redis URL: what each form sets, what is refused, and that the log form never shows
// the password.
#include <gtest/gtest.h>

#include "redis/endpoint.hpp"

namespace kelto::redis {
namespace {

// Feeds URLs to parse_url and compares the resulting Endpoint field by field, then checks that
// malformed URLs yield an error with a message. The last test passes a parsed Endpoint on to
// describe, which gives the text meant for logs.
TEST(RedisEndpoint, ParsesEachForm) {
  struct Case {
    const char* url;
    // Without a port 6379 is expected, and without a path database 0.
    Endpoint want;
  } cases[] = {
      {"redis://127.0.0.1", {"127.0.0.1", "6379", "", "", 0}},
      {"redis://localhost:6380/2", {"localhost", "6380", "", "", 2}},
      {"redis://:s%40cret@10.0.0.5:7000", {"10.0.0.5", "7000", "", "s@cret", 0}},
      {"redis://kelto:pw@redis.internal/0", {"redis.internal", "6379", "kelto", "pw", 0}},
      {"redis://[::1]:6390", {"::1", "6390", "", "", 0}},
  };
  for (const auto& c : cases) {
    auto e = parse_url(c.url);
    ASSERT_TRUE(e) << c.url << ": " << e.error().message;
    EXPECT_EQ(e->host, c.want.host) << c.url;
    EXPECT_EQ(e->port, c.want.port) << c.url;
    EXPECT_EQ(e->user, c.want.user) << c.url;
    // Percent escapes are decoded: "s%40cret" becomes "s@cret".
    EXPECT_EQ(e->password, c.want.password) << c.url;
    EXPECT_EQ(e->database, c.want.database) << c.url;
  }
}

TEST(RedisEndpoint, RefusesWhatIsNotARedisUrl) {
  // Port 0 and 99999 fall outside 1 to 65535, and "%zz" has no hex digits.
  for (const char* url : {"http://127.0.0.1:6379", "redis://", "redis://host:0", "redis://host:99999",
                          "redis://host:port", "redis://host/db", "redis://[::1", "redis://:%zz@host"}) {
    auto e = parse_url(url);
    ASSERT_FALSE(e) << url;
    EXPECT_FALSE(e.error().message.empty()) << url;
  }
}

TEST(RedisEndpoint, LogFormLeavesThePasswordOut) {
  auto e = parse_url("redis://kelto:hunter2@[::1]:7000/3");
  ASSERT_TRUE(e) << e.error().message;
  // The user is left out too, and the IPv6 brackets return.
  EXPECT_EQ(describe(*e), "[::1]:7000/3");
}

}  // namespace
}  // namespace kelto::redis
