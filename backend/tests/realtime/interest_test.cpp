// Interest in crowded rooms, through the rooms themselves (no sockets, simulated time): who
// hears whose `state` at the full rate and who at the far rate, the threshold, states without
// a usable position, states relayed from other nodes, and events that interest leaves alone.
#include "realtime/hub.hpp"

#include "recording_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace kelto::realtime {
namespace {

namespace json = boost::json;
using test::RecordingPeer;
using Clock = Hub::Clock;

constexpr std::string_view room = "realtime:radidezez:crowd";
constexpr auto kPageGap = std::chrono::milliseconds(80);

RoomRules rules_off() {
  RoomRules r;
  r.enabled = false;
  return r;
}

// Near means the 2 nearest within 10 m; rooms of more than 3 members use interest.
InterestRules small_rules() {
  InterestRules r;
  r.threshold = 3;
  r.near_count = 2;
  r.radius = 10;
  r.far_rate = 1;
  return r;
}

std::string at(double x, double z) {
  return R"({"x":)" + std::to_string(x) + R"(,"y":0,"z":)" + std::to_string(z) + "}";
}

// Members of one room, each a page sending its state every 80 ms from where it stands (a
// `pos` JSON text; empty: the payload has none). Counts what each hears from each other.
class Crowd {
 public:
  explicit Crowd(InterestRules rules) { hub.set_interest(rules); }

  void add(std::string id, std::string pos) {
    peers.push_back(std::make_unique<RecordingPeer>());
    JoinConfig c;
    c.presence_enabled = true;
    c.presence_key = id;
    hub.join(*peers.back(), room, Ref("1"), c, now);
    ids.push_back(std::move(id));
    places.push_back(std::move(pos));
  }

  // p_a and p_b where given, and two players far from them and from each other, which make
  // the room crowded.
  void add_pair(std::string a_pos, std::string b_pos) {
    add("p_a", std::move(a_pos));
    add("p_b", std::move(b_pos));
    add("p_y", at(500, 500));
    add("p_z", at(-500, 500));
  }

  std::string state_of(std::size_t i) const {
    std::string s = R"({"id":")" + ids[i] + '"';
    if (!places[i].empty()) s += R"(,"pos":)" + places[i];
    return s + R"(,"yaw":0})";
  }

  // Every member sends for `duration`, a few ms apart from each other like real pages; then
  // the far states still gathered go out, as the service's timer sends them.
  void run(std::chrono::milliseconds duration) {
    for (auto end = now + duration; now < end; now += kPageGap)
      for (std::size_t i = 0; i < peers.size(); ++i)
        hub.broadcast(peers[i].get(), room, "state", state_of(i), {}, now + std::chrono::milliseconds(i));
    hub.release_held(now + std::chrono::seconds(1));
  }

  // Lets every near set settle, then forgets what was heard so far.
  void warm_up() {
    run(std::chrono::milliseconds(1200));
    for (auto& p : peers) p->clear();
  }

  // The states member `to` got, in order, each alone or among gathered far states, with the
  // index of the frame that carried it.
  struct Heard {
    std::string id;
    bool gathered;
    std::size_t frame;
  };
  std::vector<Heard> states_heard(std::size_t to) const {
    std::vector<Heard> out;
    const RecordingPeer& p = *peers[to];
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
      json::object m = p.message(i);
      if (m.at("event") != "broadcast") continue;
      const json::object& b = m.at("payload").as_object();
      if (b.at("event") == "state") out.push_back({std::string(b.at("payload").at("id").as_string()), false, i});
      if (b.at("event") == "states")
        for (const json::value& s : b.at("payload").at("states").as_array())
          out.push_back({std::string(s.at("id").as_string()), true, i});
    }
    return out;
  }

  // States member `to` got from player `from`.
  int heard(std::size_t to, std::string_view from) const {
    auto all = states_heard(to);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Heard& h) { return h.id == from; }));
  }

  Hub hub{42, rules_off()};
  Clock::time_point now = Clock::now();
  std::vector<std::unique_ptr<RecordingPeer>> peers;
  std::vector<std::string> ids;
  std::vector<std::string> places;
};

// At 1 Hz a player's far states go out every 1040 ms (the period restarts at its first state
// after 1000 ms): a window of four such periods holds exactly four, and 52 states in all.
constexpr auto kWindow = std::chrono::milliseconds(4 * 1040);
constexpr int kSentInWindow = 52;
constexpr int kFarInWindow = 4;

TEST(Interest, AMemberHearsItsNearestWithinTheRadiusAtTheFullRateAndEveryoneElseAtTheFarRate) {
  Crowd c(small_rules());
  c.add("p_a", at(0, 0));
  c.add("p_b", at(1, 0));    // nearest to a
  c.add("p_c", at(0, 2));    // second nearest to a
  c.add("p_d", at(3, 0));    // within the radius of a, but third
  c.add("p_e", at(60, 60));  // far from everyone
  c.warm_up();
  c.run(kWindow);

  const struct {
    std::size_t to;
    const char* from;
    int expected;
  } cases[] = {
      {0, "p_b", kSentInWindow}, {0, "p_c", kSentInWindow}, {0, "p_d", kFarInWindow}, {0, "p_e", kFarInWindow},
      {3, "p_b", kSentInWindow}, {3, "p_a", kSentInWindow},  // d's two nearest: b at 2 m, a at 3 m
      {3, "p_c", kFarInWindow},  {4, "p_a", kFarInWindow},  {4, "p_b", kFarInWindow},
  };
  for (const auto& k : cases) EXPECT_EQ(c.heard(k.to, k.from), k.expected) << c.ids[k.to] << " hearing " << k.from;
  for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(c.heard(i, c.ids[i]), 0) << c.ids[i] << " hears itself";
}

TEST(Interest, RoomsUpToTheThresholdSendEveryStateToEveryone) {
  const struct {
    std::size_t threshold;
    int far_heard;  // what a hears from e, 60 m away
  } cases[] = {
      {5, kSentInWindow},  // five members: not above the threshold
      {4, kFarInWindow},
      {0, kSentInWindow},  // interest off
  };
  for (const auto& k : cases) {
    InterestRules rules = small_rules();
    rules.threshold = k.threshold;
    Crowd c(rules);
    for (int i = 0; i < 4; ++i) c.add("p_" + std::to_string(i), at(i, 0));
    c.add("p_e", at(60, 60));
    c.warm_up();
    c.run(kWindow);
    EXPECT_EQ(c.heard(0, "p_e"), k.far_heard) << "threshold " << k.threshold;
  }
}

TEST(Interest, AStateWithoutAUsablePositionIsFarFromEveryoneYetReachesEveryone) {
  const char* positions[] = {"",
                             "null",
                             R"({"x":1,"y":0})",
                             R"({"x":"1","y":0,"z":0})",
                             R"({"x":1e9,"y":0,"z":0})",
                             R"({"x":1,"y":-20000,"z":0})"};
  for (const char* pos : positions) {
    Crowd c(small_rules());
    c.add("p_a", at(0, 0));
    c.add("p_b", at(1, 0));
    c.add("p_c", at(2, 0));
    c.add("p_x", pos);  // stands between them, as far as anyone can tell
    c.warm_up();
    c.run(kWindow);
    for (std::size_t to : {0, 1, 2}) EXPECT_EQ(c.heard(to, "p_x"), kFarInWindow) << "pos " << pos << " to " << to;
    // And having no place itself, it hears everyone at the far rate.
    EXPECT_EQ(c.heard(3, "p_a"), kFarInWindow) << "pos " << pos;
    EXPECT_EQ(c.heard(0, "p_b"), kSentInWindow) << "pos " << pos << ": the others go on as before";
  }
}

TEST(Interest, APlayerWhoseStateLosesItsPositionIsFarAtOnce) {
  Crowd c(small_rules());
  for (int i = 0; i < 4; ++i) c.add("p_" + std::to_string(i), at(i, 0));
  c.warm_up();
  c.places[1].clear();
  c.run(kPageGap);  // one state each, before the near sets are next worked out
  EXPECT_EQ(c.heard(0, "p_1"), 0);
}

TEST(Interest, OtherEventsAndPresenceGoToEveryoneWhereverTheyStand) {
  Crowd c(small_rules());
  for (int i = 0; i < 3; ++i) c.add("p_" + std::to_string(i), at(i, 0));
  c.add("p_far", at(90, 90));
  c.warm_up();
  for (int i = 0; i < 10; ++i) {
    c.hub.broadcast(c.peers[3].get(), room, "chat", R"({"id":"p_far","text":"hi"})", {}, c.now);
    c.hub.broadcast(c.peers[3].get(), room, "friend_req", R"({"from":"Far","to":"Zero"})", {}, c.now);
  }
  c.hub.track(*c.peers[3], room, {{"id", "p_far"}, {"name", "Far"}});
  std::map<std::string, int> got;
  for (std::size_t i = 0; i < c.peers[0]->frames.size(); ++i) {
    json::object m = c.peers[0]->message(i);
    std::string event(m.at("event").as_string());
    if (event == "broadcast") event = m.at("payload").at("event").as_string();
    ++got[event];
  }
  EXPECT_EQ(got, (std::map<std::string, int>{{"chat", 10}, {"friend_req", 10}, {"presence_diff", 1}}));
}

TEST(Interest, AMemberThatLeftHearsNothingMoreAndTheRestCarryOn) {
  Crowd c(small_rules());
  for (int i = 0; i < 5; ++i) c.add("p_" + std::to_string(i), at(i, 0));
  c.warm_up();
  c.hub.leave(*c.peers[1], room);
  c.peers[1]->clear();
  // Until the near sets are next worked out, p_1's connection is the one that hears p_0.
  c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now);
  c.hub.broadcast(c.peers[2].get(), room, "state", c.state_of(2), {}, c.now);
  EXPECT_TRUE(c.peers[1]->frames.empty());
  EXPECT_EQ(c.heard(3, "p_2"), 1);
}

TEST(Interest, NearnessCountsTheWholeDistanceWhereverTheGroundIsCut) {
  // Pairs either side of where the ground is divided for the search, and pairs the ground
  // alone would call near; the radius is 10 m.
  const struct {
    const char* a;
    const char* b;
    bool near;
  } cases[] = {
      {R"({"x":-0.5,"y":0,"z":0})", R"({"x":0.5,"y":0,"z":0})", true},
      {R"({"x":-10.5,"y":0,"z":-3})", R"({"x":-1,"y":0,"z":-3})", true},
      {R"({"x":19.9,"y":0,"z":19.9})", R"({"x":10.1,"y":0,"z":19.9})", true},
      {R"({"x":4,"y":0,"z":-9.5})", R"({"x":4,"y":0,"z":0.4})", true},
      {R"({"x":0,"y":0,"z":0})", R"({"x":7.1,"y":0,"z":7.1})", false},  // 10.04 m
      {R"({"x":0,"y":0,"z":0})", R"({"x":0,"y":11,"z":0})", false},     // above it, same spot of ground
      {R"({"x":-9999,"y":0,"z":9999})", R"({"x":-9995,"y":0,"z":9996})", true},
  };
  for (const auto& k : cases) {
    InterestRules rules = small_rules();
    rules.near_count = 24;
    Crowd c(rules);
    c.add_pair(k.a, k.b);
    c.warm_up();
    c.run(kWindow);
    EXPECT_EQ(c.heard(0, "p_b"), k.near ? kSentInWindow : kFarInWindow) << k.a << " and " << k.b;
    EXPECT_EQ(c.heard(1, "p_a"), k.near ? kSentInWindow : kFarInWindow) << k.b << " and " << k.a;
  }
}

TEST(Interest, FarStatesOfAFewMillisecondsReachEveryMemberAsOneSharedMessage) {
  Crowd c(small_rules());
  for (int i = 0; i < 5; ++i) c.add("p_" + std::to_string(i), at(i * 50, 0));  // each far from all
  c.warm_up();
  c.run(kWindow);
  for (std::size_t to = 0; to < c.peers.size(); ++to) {
    auto heard = c.states_heard(to);
    EXPECT_EQ(heard.size(), 4u * kFarInWindow) << c.ids[to] << " hears each other once a second";
    std::set<std::size_t> frames;
    for (const auto& h : heard) {
      EXPECT_TRUE(h.gathered) << c.ids[to] << " hearing " << h.id;
      EXPECT_NE(h.id, c.ids[to]) << "a member never hears its own state";
      frames.insert(h.frame);
    }
    EXPECT_EQ(frames.size(), std::size_t(kFarInWindow)) << c.ids[to] << ": one message a second";
  }

  // States nobody here sent (over HTTP, from other nodes) go out in one frame every member shares.
  for (auto& p : c.peers) p->clear();
  c.now += std::chrono::seconds(2);
  c.hub.broadcast(nullptr, room, "state", R"({"id":"p_x","pos":)" + at(90, 90) + "}", {}, c.now);
  c.hub.relay_broadcast(room, R"({"type":"broadcast","event":"state","payload":{"id":"p_y"}})", {},
                        c.now + std::chrono::milliseconds(3));
  EXPECT_TRUE(c.peers[0]->frames.empty()) << "gathered, not sent at once";
  c.hub.release_held(c.now + std::chrono::milliseconds(20));
  for (const auto& p : c.peers) {
    ASSERT_EQ(p->frames.size(), 1u);
    EXPECT_EQ(p->frames[0], c.peers[0]->frames[0]) << "the same frame";
  }
  auto heard = c.states_heard(0);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].id, "p_x");
  EXPECT_EQ(heard[1].id, "p_y");
}

TEST(Interest, GatheredFarStatesGoOutWhenDueAndBeforeAnythingThatFollowsThem) {
  // p_a and p_b stand near each other; p_a's state of the new second is gathered for everyone,
  // and b must hear it before what p_a or the room says next.
  const struct {
    const char* next;
    std::function<void(Crowd&)> say;
  } cases[] = {
      {"p_a's next state",
       [](Crowd& c) { c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now); }},
      {"p_a's chat",
       [](Crowd& c) { c.hub.broadcast(c.peers[0].get(), room, "chat", R"({"id":"p_a","text":"hi"})", {}, c.now); }},
      {"p_a leaving", [](Crowd& c) { c.hub.leave(*c.peers[0], room); }},
  };
  for (const auto& k : cases) {
    Crowd c(small_rules());
    std::vector<Clock::time_point> armed;
    c.hub.set_hold_timer([&](Clock::time_point due) { armed.push_back(due); });
    c.add_pair(at(0, 0), at(1, 0));
    c.hub.track(*c.peers[0], room, {{"id", "p_a"}});
    c.warm_up();
    armed.clear();
    c.now += std::chrono::seconds(1);  // p_a's far period has run out
    Clock::time_point gathered_at = c.now;
    c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now);
    ASSERT_TRUE(c.peers[1]->frames.empty()) << k.next;
    ASSERT_EQ(armed, std::vector<Clock::time_point>{gathered_at + small_rules().hold_period}) << k.next;
    EXPECT_EQ(c.hub.release_held(c.now + std::chrono::milliseconds(1)), armed[0]) << "not due yet";
    ASSERT_TRUE(c.peers[1]->frames.empty()) << k.next;

    c.now += std::chrono::milliseconds(5);
    k.say(c);
    ASSERT_GE(c.peers[1]->frames.size(), 2u) << k.next;
    json::object first = c.peers[1]->message(0);
    EXPECT_EQ(first.at("payload").at("event"), "states") << k.next;
    EXPECT_EQ(c.hub.release_held(c.now + std::chrono::seconds(1)), std::nullopt) << k.next << ": all sent";
  }
}

TEST(Interest, NearStatesWaitForTheRoomsNextWriteAndOtherEventsDoNot) {
  Crowd c(small_rules());
  c.add_pair(at(0, 0), at(1, 0));
  c.warm_up();
  c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now + std::chrono::milliseconds(20));
  c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now + std::chrono::milliseconds(25));
  EXPECT_EQ(c.heard(1, "p_a"), 2);
  EXPECT_EQ(c.peers[1]->held, c.peers[1]->frames.size()) << "queued, not written yet";
  EXPECT_EQ(c.hub.release_held(c.now + std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(c.peers[1]->held, 0u) << "written once the hold ends";

  c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now + std::chrono::seconds(2));
  c.hub.broadcast(c.peers[0].get(), room, "chat", R"({"id":"p_a","text":"hi"})", {}, c.now + std::chrono::seconds(2));
  EXPECT_EQ(c.peers[1]->held, 0u) << "a chat is written at once, with what was queued before it";
}

// The other nodes of a cluster as the rooms see them: only their presences count here.
class OtherNodes : public RoomLink {
 public:
  explicit OtherNodes(int presences) : presences_(presences) {}
  void room_opened(std::string_view) override {}
  void room_closed(std::string_view) override {}
  bool presence_ready(std::string_view) const override { return true; }
  void for_each_remote_presence(std::string_view, const PresenceVisitor& visit) const override {
    for (int i = 0; i < presences_; ++i) visit("p_remote_" + std::to_string(i), "{}");
  }
  bool key_held_elsewhere(std::string_view, std::string_view, std::string_view) const override { return false; }
  void key_taken_over(std::string_view, std::string_view, std::string_view) override {}
  void presence_changed(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view) override {}
  void broadcast_sent(std::string_view, std::string_view, std::string_view) override {}
  void kick_voted(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view) override {}

 private:
  int presences_;
};

TEST(Interest, StatesFromOtherNodesFollowTheSameRuleAndTheirMembersCountTowardsTheThreshold) {
  const struct {
    int remote_members;
    int far_heard;
  } cases[] = {{1, kSentInWindow}, {2, kFarInWindow}};  // two here: 3 members, then 4 (above the threshold)
  for (const auto& k : cases) {
    OtherNodes link(k.remote_members);
    Crowd c(small_rules());
    c.hub.set_link(&link);
    c.add("p_a", at(0, 0));
    c.add("p_b", at(1, 0));
    auto relay = [&](std::string_view id, const std::string& pos) {
      c.hub.relay_broadcast(
          room,
          R"({"type":"broadcast","event":"state","payload":{"id":")" + std::string(id) + R"(","pos":)" + pos + "}}", {},
          c.now);
    };
    for (int phase = 0; phase < 2; ++phase) {
      for (auto end = c.now + (phase == 0 ? std::chrono::milliseconds(1200) : kWindow); c.now < end;
           c.now += kPageGap) {
        c.hub.broadcast(c.peers[0].get(), room, "state", c.state_of(0), {}, c.now);
        c.hub.broadcast(c.peers[1].get(), room, "state", c.state_of(1), {}, c.now);
        relay("p_remote_near", at(0, 1));
        relay("p_remote_far", at(80, 0));
      }
      if (phase == 0)
        for (auto& p : c.peers) p->clear();
    }
    EXPECT_EQ(c.heard(0, "p_remote_near"), kSentInWindow) << k.remote_members << " remote";
    EXPECT_EQ(c.heard(0, "p_remote_far"), k.far_heard) << k.remote_members << " remote";
    EXPECT_EQ(c.heard(0, "p_b"), kSentInWindow) << k.remote_members << " remote";
  }
}

}  // namespace
}  // namespace kelto::realtime
