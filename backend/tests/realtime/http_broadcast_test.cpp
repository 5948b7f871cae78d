// The HTTP broadcast fallback's body.
#include "realtime/http_broadcast.hpp"

#include <gtest/gtest.h>

namespace kelto::realtime {
namespace {

// Two items go in and two messages come out in the same order. The prefix is added in front of the
// whole topic, so "radidezez:the-tavern" becomes "realtime:radidezez:the-tavern", the form the
// hub's rooms are named by.
TEST(HttpBroadcast, ReadsTheClientsBodyAndAddsTheTopicPrefix) {
  Limits limits;
  auto p = parse_http_broadcast(
      R"({"messages":[{"topic":"radidezez:the-tavern","event":"chat","payload":{"text":"via rest"},"private":false},)"
      R"({"topic":"radidezez:yard","event":"ping"}]})",
      limits);
  ASSERT_TRUE(p) << p.error().message;
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].topic, "realtime:radidezez:the-tavern");
  EXPECT_EQ((*p)[0].event, "chat");
  EXPECT_EQ((*p)[0].payload_json, R"({"text":"via rest"})");
  // An item without a payload is accepted and yields an empty string, which Hub::broadcast takes
  // to mean that the payload key is left out.
  EXPECT_EQ((*p)[1].payload_json, "");
}

TEST(HttpBroadcast, RefusesBadBodiesWhole) {
  Limits limits;
  limits.max_http_messages = 2;
  limits.max_frame_bytes = 100;
  // A valid item, so a case built from it fails for its one flaw. "Too many" holds three against a
  // limit of 2, while "item not object" stays within the limit and shows that a good first message
  // does not save the body.
  const std::string ok = R"({"topic":"t","event":"e"})";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"not json", "nope"},
      {"number beyond a double", R"({"messages":[{"topic":"t","event":"e","payload":{"x":1e400}}]})"},
      {"no messages", "{}"},
      {"messages not array", R"({"messages":{}})"},
      {"empty list", R"({"messages":[]})"},
      {"too many", R"({"messages":[)" + ok + "," + ok + "," + ok + "]}"},
      {"item not object", R"({"messages":[)" + ok + ",3]}"},
      {"topic missing", R"({"messages":[{"event":"e"}]})"},
      {"topic empty", R"({"messages":[{"topic":"","event":"e"}]})"},
      {"topic too long", R"({"messages":[{"topic":")" + std::string(250, 't') + R"(","event":"e"}]})"},
      {"event not string", R"({"messages":[{"topic":"t","event":1}]})"},
      {"private", R"({"messages":[{"topic":"t","event":"e","private":true}]})"},
      {"payload too large", R"({"messages":[{"topic":"t","event":"e","payload":")" + std::string(200, 'x') + R"("}]})"},
  };
  for (const auto& c : cases) {
    auto p = parse_http_broadcast(c.body, limits);
    // Must be an ASSERT, because error() is read next and has meaning only when parsing failed. It
    // also ends the test at the first body that parses.
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().status, 400u) << c.name;
    EXPECT_FALSE(p.error().message.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kelto::realtime
