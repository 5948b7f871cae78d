// The realtime limits as settings: flags and environment reach Settings::realtime, and bad
// values are refused rather than silently leaving a room without a bound.
#include "config.hpp"

#include <gtest/gtest.h>

namespace kelto {
namespace {

// Checks parse_settings from both of its inputs: a list of command-line words and a lookup
// function that maps a variable name to an optional value. The tests pass either a lookup that
// finds nothing or one that knows a single name, so the outcome is tied to what each test
// supplies. Good input is followed into the fields of Settings::realtime, while bad input has to
// come back as an error with a message.
std::optional<std::string> no_env(const char*) { return std::nullopt; }
// Wrapping the name in a string_view compares characters; == on two const char* would compare
// addresses.
std::optional<std::string> idle_env(const char* name) {
  if (std::string_view(name) == "KELTO_REALTIME_IDLE_TIMEOUT") return "2500";
  return std::nullopt;
}

TEST(RealtimeSettings, DefaultsCarryAPageWithRoomToSpare) {
  Result<Settings> p = parse_settings({}, no_env);
  // ASSERT leaves the test on failure, so the reference below is never bound through a failed
  // Result.
  ASSERT_TRUE(p);
  const realtime::Limits& l = p->realtime;
  // Two heartbeat periods make 50 s: after a beat at 0 s and a lost one at 25 s, the next is due
  // at 50 s.
  EXPECT_GE(l.idle_timeout, std::chrono::seconds(50)) << "a client may miss one of its 25 s heartbeats";
  // 13 * 4 = 52 messages a second, four times the steady state traffic, which leaves the rest for
  // events.
  EXPECT_GE(l.message_rate, 13 * 4) << "a page sends about 13 state messages a second plus events";
}

TEST(RealtimeSettings, FlagsAndEnvironmentSetEachLimit) {
  // Both spellings are covered: flag and value as separate words, and joined by "=" for the send
  // queue. The idle timeout is left out on purpose, so that its value has to come from idle_env.
  Result<Settings> p = parse_settings({"--realtime-max-frame",
                                       "4096",
                                       "--realtime-send-queue=65536",
                                       "--realtime-max-channels",
                                       "2",
                                       "--realtime-max-presence",
                                       "512",
                                       "--realtime-rate",
                                       "20.5",
                                       "--realtime-burst",
                                       "40",
                                       "--realtime-flood-drops",
                                       "7",
                                       "--realtime-flood-window",
                                       "1000",
                                       "--realtime-http-messages",
                                       "3",
                                       "--realtime-interest-threshold",
                                       "80",
                                       "--realtime-interest-near",
                                       "12",
                                       "--realtime-interest-radius",
                                       "25.5",
                                       "--realtime-interest-far-rate",
                                       "0.5"},
                                      idle_env);
  ASSERT_TRUE(p) << p.error().message;
  const realtime::Limits& l = p->realtime;
  EXPECT_EQ(l.max_frame_bytes, 4096u);
  EXPECT_EQ(l.send_queue_bytes, 65536u);
  EXPECT_EQ(l.max_channels, 2u);
  EXPECT_EQ(l.max_presence_meta_bytes, 512u);
  EXPECT_DOUBLE_EQ(l.message_rate, 20.5);
  EXPECT_DOUBLE_EQ(l.message_burst, 40);
  EXPECT_EQ(l.flood_drops, 7u);
  EXPECT_EQ(l.flood_window, std::chrono::milliseconds(1000));
  EXPECT_EQ(l.idle_timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(l.max_http_messages, 3u);
  EXPECT_EQ(l.interest.threshold, 80u);
  EXPECT_EQ(l.interest.near_count, 12u);
  EXPECT_DOUBLE_EQ(l.interest.radius, 25.5);
  // The flag is a rate but the check is on a period: 0.5 a second gives 1 / 0.5 = 2 s.
  EXPECT_EQ(l.interest.far_period(), std::chrono::seconds(2));
}

TEST(RealtimeSettings, RefusesValuesOutOfRange) {
  // Each row sets a single flag, so a refusal can be pinned on that value.
  const std::vector<std::vector<std::string>> bad = {
      {"--realtime-idle-timeout", "0"},      {"--realtime-idle-timeout", "soon"},  {"--realtime-rate", "0"},
      {"--realtime-max-frame", "10"},        {"--realtime-max-channels", "0"},     {"--realtime-send-queue", "-1"},
      {"--realtime-interest-far-rate", "0"}, {"--realtime-interest-radius", "-1"},
  };
  for (const auto& args : bad) {
    Result<Settings> p = parse_settings(args, no_env);
    // error() is read next, which needs a failed Result, so an accepted row ends the test here and
    // names itself.
    ASSERT_FALSE(p) << args[0] << " " << args[1];
    EXPECT_FALSE(p.error().message.empty()) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace kelto
