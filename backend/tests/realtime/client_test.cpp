// The per-connection protocol: replies, joins with tokens, presence and broadcast pushes,
// malformed input and the per-connection limits.
#include "realtime/client.hpp"

#include "recording_peer.hpp"

#include <gtest/gtest.h>

namespace kelto::realtime {
namespace {

namespace json = boost::json;
using test::RecordingPeer;
using Clock = Client::Clock;

// The fixture's caller_of answers this token with an empty user id: accepted, but nobody in
// particular.
constexpr std::string_view key = "sb_publishable_test_key_0000000000000000000001";
// join_frame, push and the binary frames below spell this topic out again, so a change here has to
// be made there too, along with the length byte 0x1d (29) in the binary headers.
constexpr std::string_view room = "realtime:radidezez:the-tavern";

// The text of extra_payload is spliced in after the config value, still inside the payload object,
// so it has to begin with a comma, as in `,"access_token":null`. The one ref serves as both ref
// and join_ref. Nothing is escaped: config and extra_payload are raw JSON.
std::string join_frame(
    std::string_view ref, std::string_view extra_payload = "",
    std::string_view config =
        R"({"broadcast":{"self":false},"presence":{"key":"p_a","enabled":true},"postgres_changes":[],"private":false})") {
  return std::string(R"({"topic":"realtime:radidezez:the-tavern","event":"phx_join","payload":{"config":)") +
         std::string(config) + std::string(extra_payload) + R"(},"ref":")" + std::string(ref) + R"(","join_ref":")" +
         std::string(ref) + R"("})";
}

// The join_ref is fixed at "1", so the frame belongs to a join made with join_frame("1"). The
// payload is raw JSON and may be of the wrong type on purpose, which the malformed-input cases
// use.
std::string push(std::string_view event, std::string_view payload, std::string_view ref = "2") {
  return std::string(R"({"topic":"realtime:radidezez:the-tavern","event":")") + std::string(event) + R"(","payload":)" +
         std::string(payload) + R"(,"ref":")" + std::string(ref) + R"(","join_ref":"1"})";
}

class ClientTest : public ::testing::Test {
 protected:
  // Stands in for token verification. Success gives a user id, empty for the publishable key; the
  // two users let tests tell the same caller from a different one. The error messages matter,
  // since a refused join repeats them after "Unauthorized: ".
  ClientTest() {
    auth.caller_of = [](std::string_view t) -> Result<std::string> {
      if (t == key) return std::string();
      if (t == "good.jwt.token") return std::string("user-1");
      if (t == "other.jwt.token") return std::string("user-2");
      if (t == "old.jwt.token") return ApiError{401, {}, "token expired", {}, {}};
      return ApiError{401, {}, "bad signature", {}, {}};
    };
  }

  // Returns the reason to close the connection, or nullopt while it may go on. The time passed is
  // the fixture's `now`, which stands still until a test moves it, so rate limits and windows
  // depend on the test and not on how fast it runs.
  std::optional<std::string> feed(Client& c, std::string_view frame, bool binary = false) {
    return c.on_frame(frame, binary, now);
  }

  // Tests that need other limits change them before they construct the Client.
  Limits limits;
  Auth auth;
  // The protocol without the room rules; ClientRulesTest below has them on.
  Hub hub{1, [] {
            RoomRules r;
            r.enabled = false;
            return r;
          }()};
  Clock::time_point now = Clock::now();
  RecordingPeer peer, other;
};

TEST_F(ClientTest, HeartbeatIsAnsweredInTheConnectionsFraming) {
  Client c1(hub, peer, limits, auth, now);
  feed(c1, R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"6"})");
  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(
      peer.frames[0]->text(),
      R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"6","join_ref":null})");

  RecordingPeer v2(Framing::v2);
  Client c2(hub, v2, limits, auth, now);
  feed(c2, R"([null,"11","phoenix","heartbeat",{}])");
  // Version 2 is an array in the order join_ref, ref, topic, event, payload. The null join_ref and
  // the ref "11" come back in the same places as in the request.
  EXPECT_EQ(v2.frames.at(0)->text(), R"([null,"11","phoenix","phx_reply",{"status":"ok","response":{}}])");
}

// The order is part of the contract: the reply to the join comes first, then the room's presence.
// The ref "1" has to come back in both fields for the sender to match the reply to its join.
TEST_F(ClientTest, JoinRepliesOkThenSendsPresenceState) {
  Client c(hub, peer, limits, auth, now);
  feed(c, join_frame("1"));
  ASSERT_EQ(peer.events(), (std::vector<std::string>{"phx_reply", "presence_state"}));
  EXPECT_EQ(peer.message(0).at("payload"), json::parse(R"({"status":"ok","response":{"postgres_changes":[]}})"));
  EXPECT_EQ(peer.message(0).at("ref"), "1");
  EXPECT_EQ(peer.message(0).at("join_ref"), "1");
  EXPECT_EQ(peer.message(0).at("topic").as_string(), room);
  EXPECT_EQ(c.channel_count(), 1u);
}

TEST_F(ClientTest, JoinTokensAreCheckedUnlessAbsentOrThePublishableKey) {
  const struct {
    std::string extra;
    bool accepted;
    std::string reason;
  } cases[] = {
      {"", true, ""},
      {R"(,"access_token":null)", true, ""},
      {R"(,"access_token":")" + std::string(key) + "\"", true, ""},
      {R"(,"access_token":"good.jwt.token","version":"realtime-js/2.90.1")", true, ""},
      {R"(,"access_token":"forged.jwt.token")", false, "Unauthorized: bad signature"},
      {R"(,"access_token":"old.jwt.token")", false, "Unauthorized: token expired"},
      {R"(,"access_token":42)", false, "Unauthorized: access_token must be a string"},
  };
  // A hub and a peer of its own for each case, so that a membership from an accepted join cannot
  // make a later refused one look accepted, and message(0) is always the reply to this join.
  for (const auto& tc : cases) {
    Hub h{1};
    RecordingPeer p;
    Client c(h, p, limits, auth, now);
    feed(c, join_frame("1", tc.extra));
    json::object reply = p.message(0).at("payload").as_object();
    if (tc.accepted) {
      EXPECT_EQ(reply.at("status"), "ok") << tc.extra;
      EXPECT_TRUE(h.is_member(p, room)) << tc.extra;
    } else {
      EXPECT_EQ(reply.at("status"), "error") << tc.extra;
      EXPECT_EQ(reply.at("response").at("reason").as_string(), tc.reason) << tc.extra;
      EXPECT_FALSE(h.is_member(p, room)) << tc.extra;
      EXPECT_EQ(p.frames.size(), 1u) << "no presence_state after a refused join";
    }
  }
}

TEST_F(ClientTest, JoinConfigDefaultsWhenAbsent) {
  // A channel made without config: no self echo, no presence; a join without `enabled`
  // (older clients) still gets presence.
  Client c(hub, peer, limits, auth, now);
  feed(c, join_frame("1", "", R"({"broadcast":{"ack":false,"self":false},"presence":{"key":"","enabled":false}})"));
  EXPECT_EQ(peer.events(), std::vector<std::string>{"phx_reply"});
  Client o(hub, other, limits, auth, now);
  feed(o, join_frame("1", "", "{}"));
  EXPECT_EQ(other.events(), (std::vector<std::string>{"phx_reply", "presence_state"}));
}

// Neither the join nor the track names a key, so the server has to file the record under one of
// its own making. Only its length, 36 characters, is checked, as the value is not known
// beforehand.
TEST_F(ClientTest, TrackWithoutKeyGetsAnInventedKey) {
  Client c(hub, peer, limits, auth, now);
  feed(c, join_frame("1", "", R"({"presence":{"key":"","enabled":true}})"));
  // Drops the join's reply and presence_state, leaving the track's reply and its diff. The diff is
  // sent last, so last() finds it.
  peer.clear();
  feed(c, push("presence", R"({"type":"presence","event":"track","payload":{"name":"x"}})"));
  json::object joins = peer.last().at("payload").at("joins").as_object();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins.begin()->key().size(), 36u);
}

// The tracker gets its own diff as well, after the reply that carries its ref "7". A phx_ref
// supplied in the record must not survive: the refs identify records in later diffs, so a client
// able to choose one could pass its record off as another.
TEST_F(ClientTest, TrackRepliesThenDiffsWithServerRefs) {
  Client c(hub, peer, limits, auth, now);
  feed(c, join_frame("1"));
  peer.clear();
  feed(c, push("presence", R"({"type":"presence","event":"track","payload":{"id":"p_a","phx_ref":"forged"}})", "7"));
  ASSERT_EQ(peer.events(), (std::vector<std::string>{"phx_reply", "presence_diff"}));
  EXPECT_EQ(peer.message(0).at("ref"), "7");
  EXPECT_EQ(peer.message(0).at("payload").at("status"), "ok");
  EXPECT_NE(peer.message(1).at("payload").at("joins").at("p_a").at("metas").at(0).at("phx_ref"), "forged");
}

// The two members differ in ack alone; neither receives its own broadcast. The frame lists are not
// cleared between the two sends, so the second round of expectations holds what the first one left
// plus at most one new frame for each member.
TEST_F(ClientTest, BroadcastIsAnsweredOnlyWithAck) {
  Client c(hub, peer, limits, auth, now);
  Client o(hub, other, limits, auth, now);
  feed(c, join_frame("1", "", R"({"broadcast":{"ack":true}})"));
  feed(o, join_frame("1", "", R"({"broadcast":{"self":false}})"));
  peer.clear(), other.clear();

  feed(c, push("broadcast", R"({"type":"broadcast","event":"state","payload":{"x":1}})", "3"));
  EXPECT_EQ(peer.events(), std::vector<std::string>{"phx_reply"});
  EXPECT_EQ(other.events(), std::vector<std::string>{"broadcast"});
  feed(o, push("broadcast", R"({"type":"broadcast","event":"state","payload":{"x":2}})", "3"));
  EXPECT_EQ(other.events(), std::vector<std::string>{"broadcast"}) << "no reply without ack, no echo";
  EXPECT_EQ(peer.events(), (std::vector<std::string>{"phx_reply", "broadcast"}));
}

TEST_F(ClientTest, BinaryBroadcastOfVersion2ReachesVersion1Members) {
  RecordingPeer v2(Framing::v2);
  Client c(hub, v2, limits, auth, now);
  Client o(hub, other, limits, auth, now);
  feed(c, R"(["1","1","realtime:radidezez:the-tavern","phx_join",{"config":{}}])");
  feed(o, join_frame("1"));
  other.clear();
  // The length 7 has to be given because the header contains a zero byte; built from the literal
  // alone, the string would end after five bytes. The fourth byte, 0x1d, is 29, the length of the
  // topic that follows, and the fifth is 5, the length of "state". Changing either text means
  // changing its byte.
  std::string frame("\x03\x01\x01\x1d\x05\x00\x01", 7);
  frame += "11realtime:radidezez:the-tavernstate{\"x\":1.5}";
  feed(c, frame, true);
  ASSERT_EQ(other.events(), std::vector<std::string>{"broadcast"});
  EXPECT_EQ(other.last().at("payload").at("payload").at("x"), 1.5);

  other.clear();
  // The same bytes from a version 1 connection that has joined the room: membership is in order,
  // so the framing alone is what keeps the broadcast from going out.
  Client o2(hub, peer, limits, auth, now);
  feed(o2, join_frame("1"));
  feed(o2, frame, true);  // binary frames are not part of version 1
  EXPECT_TRUE(other.frames.empty());
}

TEST_F(ClientTest, LeaveIsOkEvenForUnknownTopicsAndEndsPresence) {
  Client c(hub, peer, limits, auth, now);
  Client o(hub, other, limits, auth, now);
  // No join came before this one. Leaving is answered ok whether or not there was anything to
  // leave, so a client that lost track of its state can still finish cleanly.
  feed(c, R"({"topic":"realtime:never","event":"phx_leave","payload":{},"ref":"4","join_ref":null})");
  EXPECT_EQ(peer.last().at("payload").at("status"), "ok");

  feed(c, join_frame("1"));
  feed(o, join_frame("1", "", R"({"presence":{"key":"p_b","enabled":true}})"));
  feed(c, push("presence", R"({"type":"presence","event":"track","payload":{"id":"p_a"}})"));
  // Clears the diff that the track sent to the other member, so the one presence_diff expected
  // below can only come from the leave.
  other.clear();
  feed(c, push("phx_leave", "{}", "9"));
  EXPECT_EQ(peer.last().at("payload").at("status"), "ok");
  ASSERT_EQ(other.events(), std::vector<std::string>{"presence_diff"});
  EXPECT_EQ(other.last().at("payload").at("leaves").at("p_a").at("metas").at(0).at("id"), "p_a");
  EXPECT_EQ(c.channel_count(), 0u);
}

// Unlike phx_leave, this takes no frame from the client: it ends every membership of the
// connection at once. The others still get the full record in the diff, name included, just as
// after a leave that was asked for.
TEST_F(ClientTest, LeaveAllMakesEveryPresenceLeave) {
  Client c(hub, peer, limits, auth, now);
  Client o(hub, other, limits, auth, now);
  feed(c, join_frame("1"));
  feed(o, join_frame("1", "", R"({"presence":{"key":"p_b","enabled":true}})"));
  feed(c, push("presence", R"({"type":"presence","event":"track","payload":{"id":"p_a","name":"Ann"}})"));
  other.clear();
  c.leave_all();
  EXPECT_EQ(other.last().at("payload").at("leaves").at("p_a").at("metas").at(0).at("name"), "Ann");
  EXPECT_FALSE(hub.is_member(peer, room));
}

// One connection goes through all cases, so each has to leave it open and joined for the next. The
// clock stands still meanwhile: the join, the 15 cases and the closing broadcast, 17 frames, draw
// on a single message burst, so the default burst has to be at least as large as what of these is
// charged.
TEST_F(ClientTest, MalformedPushesGetAnErrorOrNothingAndTheConnectionGoesOn) {
  Client c(hub, peer, limits, auth, now);
  Client o(hub, other, limits, auth, now);
  feed(c, join_frame("1"));
  feed(o, join_frame("1", "", R"({"presence":{"key":"p_b","enabled":true}})"));
  peer.clear(), other.clear();
  const struct {
    std::string frame;
    const char* reason;  // nullptr: silently ignored
  } cases[] = {
      {"not json at all", nullptr},
      {R"({"topic":5})", nullptr},
      {R"({"topic":"realtime:elsewhere","event":"broadcast","payload":{},"ref":"2"})", "unmatched topic"},
      {push("shout", "{}"), "unknown event"},
      {R"({"topic":"phoenix","event":"shout","payload":{},"ref":"2"})", "unknown event"},
      {push("broadcast", "[]"), "broadcast event missing"},
      {push("broadcast", R"({"type":"broadcast","event":7})"), "broadcast event missing"},
      {push("broadcast", R"({"type":"broadcast","event":")" + std::string(300, 'e') + "\"}"),
       "broadcast event too long"},
      {push("presence", R"({"type":"presence"})"), "presence event missing"},
      {push("presence", R"({"type":"presence","event":"dance"})"), "unknown presence event"},
      {push("presence", R"({"type":"presence","event":"track","payload":[1]})"), "presence payload must be an object"},
      {push("presence", R"({"type":"presence","event":"track","payload":{"n":")" + std::string(4000, 'x') + "\"}}"),
       "presence payload too large"},
      {R"({"topic":"realtime:x","event":"phx_join","payload":"hi","ref":"2"})", "join payload must be an object"},
      {R"({"topic":"","event":"phx_join","payload":{},"ref":"2"})", "empty topic"},
      {join_frame("2", "", R"({"private":true})"), "private channels are not supported"},
  };
  for (const auto& tc : cases) {
    peer.clear();
    EXPECT_FALSE(feed(c, tc.frame)) << tc.frame;
    // Input with no usable topic or ref gives a reply nothing to refer to, so those cases expect
    // silence. The others expect exactly one error frame. Even the refused private join of the
    // room already joined must not end the membership it has.
    if (tc.reason == nullptr) {
      EXPECT_TRUE(peer.frames.empty()) << tc.frame;
    } else {
      ASSERT_EQ(peer.frames.size(), 1u) << tc.frame;
      EXPECT_EQ(peer.last().at("payload").at("status"), "error") << tc.frame;
      EXPECT_EQ(peer.last().at("payload").at("response").at("reason"), tc.reason) << tc.frame;
    }
  }
  EXPECT_TRUE(other.frames.empty()) << "nothing of it reached the other member";
  EXPECT_TRUE(hub.is_member(peer, room)) << "still joined";
  // A well-formed broadcast at the end shows that the connection still works, and that the other
  // member's silence so far was due to the refusals and not to a broken route.
  feed(c, push("broadcast", R"({"type":"broadcast","event":"state","payload":{}})"));
  EXPECT_EQ(other.events(), std::vector<std::string>{"broadcast"});
}

TEST_F(ClientTest, ChannelCountIsLimited) {
  limits.max_channels = 2;
  Client c(hub, peer, limits, auth, now);
  // With a limit of 2, r0 and r1 are joined and r2 is refused. An empty payload is enough for a
  // join.
  for (int i = 0; i < 3; ++i)
    feed(c, R"({"topic":"realtime:r)" + std::to_string(i) + R"(","event":"phx_join","payload":{},"ref":"1"})");
  EXPECT_EQ(peer.last().at("payload").at("response").at("reason"), "too many channels");
  EXPECT_EQ(c.channel_count(), 2u);
  // Joining r1 again replaces a channel and adds none, so it has to pass with the count already at
  // the limit. A check of the count alone, before looking for the topic, would lock a client out
  // of rejoining.
  feed(c, R"({"topic":"realtime:r1","event":"phx_join","payload":{},"ref":"5"})");
  EXPECT_EQ(peer.message(peer.frames.size() - 1).at("event"), "presence_state") << "rejoining a joined topic is fine";
}

// Each admitted heartbeat yields one reply, so the number of frames counts the admitted messages.
// Of 69 sent at one instant, 20 fit the burst and 49 are dropped, one short of the 50 that close
// the connection.
TEST_F(ClientTest, ExcessMessagesAreDroppedAndAFloodCloses) {
  limits.message_rate = 10;
  limits.message_burst = 20;
  limits.flood_drops = 50;
  Client c(hub, peer, limits, auth, now);
  const std::string hb = R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})";
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(feed(c, hb));
  EXPECT_EQ(peer.frames.size(), 20u);
  for (int i = 0; i < 49; ++i) ASSERT_FALSE(feed(c, hb)) << i;
  EXPECT_EQ(peer.frames.size(), 20u) << "over the burst: dropped";

  now += std::chrono::milliseconds(500);  // refills 5 tokens
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(feed(c, hb));
  EXPECT_EQ(peer.frames.size(), 25u);
  // The fiftieth drop closes. The five messages admitted just before did not reset the count:
  // drops add up within the window, they need not be consecutive.
  EXPECT_EQ(feed(c, hb), "rate limit exceeded");
}

// Two drops a window stay below the limit of 3 although there are 8 in all, so the count has to
// start afresh with each window.
TEST_F(ClientTest, DropsSpreadOverFloodWindowsDoNotClose) {
  limits.message_rate = 1;
  limits.message_burst = 1;
  limits.flood_drops = 3;
  Client c(hub, peer, limits, auth, now);
  const std::string hb = R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})";
  for (int window = 0; window < 4; ++window) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(feed(c, hb));  // one passes, two dropped
    now += limits.flood_window;
  }
}

// The room rules and amplification bounds as a connection meets them.
class ClientRulesTest : public ClientTest {
 protected:
  // A hub with the default rules, which are on. The inherited `hub` has them off, so tests of the
  // rules have to hand this one to their clients.
  Hub ruled{1};
};

// The join's key is p_a, so a broadcast with id p_b claims another member's identity. Nineteen of
// them vanish without closing, and the twentieth reaches spoof_drops and closes. The valid
// messages in between must neither be held back nor reset the count.
TEST_F(ClientRulesTest, SpoofedBroadcastsAreDroppedAndEnoughOfThemClose) {
  limits.room_rules.spoof_drops = 20;
  Client c(ruled, peer, limits, auth, now);
  Client o(ruled, other, limits, auth, now);
  feed(c, join_frame("1"));
  feed(o, join_frame("1", "", R"({"presence":{"key":"p_b","enabled":true}})"));
  other.clear();
  const std::string own = push("broadcast", R"({"type":"broadcast","event":"state","payload":{"id":"p_a"}})");
  const std::string spoof = push("broadcast", R"({"type":"broadcast","event":"chat","payload":{"id":"p_b"}})");
  for (int i = 0; i < 19; ++i) {
    EXPECT_FALSE(feed(c, spoof)) << i;
    EXPECT_FALSE(feed(c, own)) << "the sender's own messages go on";
  }
  EXPECT_EQ(other.events(), std::vector<std::string>(19, "broadcast"));
  // The count of 19 alone would also fit if the wrong half had been delivered. The id p_a occurs
  // only in the sender's own messages.
  for (const Frame& f : other.frames) EXPECT_NE(f->text().find("p_a"), std::string_view::npos);
  EXPECT_EQ(feed(c, spoof), "spoofed identity");
}

// No member holds p_x, and it still counts as a spoof, since the id is compared with the sender's
// own key. Two in each of four windows make 8 in all, but never the 3 within one window that would
// close.
TEST_F(ClientRulesTest, SpoofsSpreadOverWindowsDoNotClose) {
  limits.room_rules.spoof_drops = 3;
  Client c(ruled, peer, limits, auth, now);
  feed(c, join_frame("1"));
  const std::string spoof = push("broadcast", R"({"type":"broadcast","event":"state","payload":{"id":"p_x"}})");
  for (int window = 0; window < 4; ++window) {
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(feed(c, spoof));
    now += limits.room_rules.spoof_window;
  }
}

// A record without an id claims nothing and passes. One with an id has to match the key p_a of the
// join; a number is refused like a foreign key, not treated as missing.
TEST_F(ClientRulesTest, ATrackMustCarryTheJoinsKey) {
  Client c(ruled, peer, limits, auth, now);
  feed(c, join_frame("1"));
  const struct {
    const char* record;
    const char* status;
  } cases[] = {
      {R"({"id":"p_a","name":"Ann"})", "ok"},
      {R"({"name":"no id"})", "ok"},
      {R"({"id":"p_b","name":"Bea"})", "error"},
      {R"({"id":7})", "error"},
  };
  for (const auto& tc : cases) {
    peer.clear();
    feed(c, push("presence", std::string(R"({"type":"presence","event":"track","payload":)") + tc.record + "}"));
    EXPECT_EQ(peer.message(0).at("payload").at("status"), tc.status) << tc.record;
    now += std::chrono::seconds(10);  // past the presence rate
  }
}

// The cases at 29 s and 31 s enclose the end of the grace. Only a join with the former holder's
// user id gets the key before then. A holder with no user id reserves nothing, as a later public
// join could not be told apart from anybody else's.
TEST_F(ClientRulesTest, ALeftKeyStaysItsUsersForTheGrace) {
  using std::chrono::seconds;
  const std::string alice = R"(,"access_token":"good.jwt.token")", bob = R"(,"access_token":"other.jwt.token")";
  const struct {
    const char* name;
    std::string owner;
    seconds after_leaving;
    std::string token;
    const char* status;
  } cases[] = {
      {"a public join in the gap", alice, seconds(29), "", "error"},
      {"another user in the gap", alice, seconds(29), bob, "error"},
      {"the same user reconnecting", alice, seconds(29), alice, "ok"},
      {"another user once the grace is over", alice, seconds(31), bob, "ok"},
      // Nobody can show it is a public member coming back: its key is free at once.
      {"the key of a public member", "", seconds(0), "", "ok"},
  };
  for (const auto& tc : cases) {
    Hub hub{1};
    RecordingPeer owner_peer, joiner_peer;
    {
      Client owner(hub, owner_peer, limits, auth, now);
      feed(owner, join_frame("1", tc.owner));
      owner.leave_all();
    }
    Client joiner(hub, joiner_peer, limits, auth, now);
    // Calls on_frame directly because feed would pass the unmoved `now`. The owner joined and left
    // at that same time, so after_leaving is the whole age of the leave, and the fixture's clock
    // stays put for the next case.
    EXPECT_EQ(joiner.on_frame(join_frame("3", tc.token), false, now + tc.after_leaving), std::nullopt);
    EXPECT_EQ(joiner_peer.message(0).at("payload").at("status"), tc.status) << tc.name;
    joiner.leave_all();
  }
}

// The order of the cases matters: the accepted one takes the key away from `first`, so it comes
// last. The two refusals before it have to leave the holder in place, or the third case would not
// be a takeover.
TEST_F(ClientRulesTest, AHeldKeyIsRefusedToOthersAndTakenBackByItsUser) {
  Client first(ruled, peer, limits, auth, now);
  feed(first, join_frame("1", R"(,"access_token":"good.jwt.token")"));
  const struct {
    const char* name;
    std::string token;
    const char* status;
  } cases[] = {
      {"a public join", "", "error"},
      {"another user", R"(,"access_token":"other.jwt.token")", "error"},
      {"the same user", R"(,"access_token":"good.jwt.token")", "ok"},
  };
  for (const auto& tc : cases) {
    RecordingPeer p;
    Client c(ruled, p, limits, auth, now);
    feed(c, join_frame("3", tc.token));
    EXPECT_EQ(p.message(0).at("payload").at("status"), tc.status) << tc.name;
    if (std::string_view(tc.status) == "error") {
      EXPECT_EQ(p.message(0).at("payload").at("response").at("reason"), "presence key in use") << tc.name;
    }
    c.leave_all();
    if (std::string_view(tc.status) == "ok") {
      EXPECT_EQ(peer.last().at("event"), "phx_close") << "the connection left behind is told";
    }
  }
}

// In JavaScript each of these names already exists on an ordinary object, so a page that looks up
// a presence key in its state would find the inherited member instead of nothing. With the rules
// off the same keys are accepted, which shows that the refusal comes from the rules and not from
// the parser.
TEST_F(ClientRulesTest, KeysThatNameInheritedObjectMembersAreRefused) {
  Hub trusting{1, RoomRules{.enabled = false}};
  for (const char* key : {"constructor", "__proto__", "toString", "hasOwnProperty"}) {
    const std::string config = std::string(R"({"presence":{"key":")") + key + R"(","enabled":true}})";
    RecordingPeer p;
    Client c(ruled, p, limits, auth, now);
    feed(c, join_frame("1", "", config));
    EXPECT_EQ(p.message(0).at("payload").at("response").at("reason"), "presence key not allowed") << key;
    RecordingPeer q;
    Client t(trusting, q, limits, auth, now);
    feed(t, join_frame("1", "", config));
    EXPECT_EQ(q.message(0).at("payload").at("status"), "ok") << key << " in a trusting room";
  }
}

// Over this limit a track gets an error reply, unlike messages over the general rate, which are
// dropped without one. The burst of 2 admits two of the four updates, and one second at a rate of
// 1 brings back a single token, enough for the last track.
TEST_F(ClientRulesTest, PresenceUpdatesHaveTheirOwnLowRate) {
  limits.presence_rate = 1;
  limits.presence_burst = 2;
  Client c(ruled, peer, limits, auth, now);
  Client o(ruled, other, limits, auth, now);
  feed(c, join_frame("1"));
  feed(o, join_frame("1", "", R"({"presence":{"key":"p_b","enabled":true}})"));
  other.clear();
  std::vector<std::string> statuses;
  for (int i = 0; i < 4; ++i) {
    peer.clear();
    feed(c, push("presence", R"({"type":"presence","event":"track","payload":{"id":"p_a"}})"));
    statuses.emplace_back(peer.message(0).at("payload").at("status").as_string());
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "ok", "error", "error"}));
  EXPECT_EQ(other.events().size(), 2u) << "refused updates reach nobody";
  now += std::chrono::seconds(1);
  peer.clear();
  feed(c, push("presence", R"({"type":"presence","event":"track","payload":{"id":"p_a"}})"));
  EXPECT_EQ(peer.message(0).at("payload").at("status"), "ok");
}

// Both numbers are valid JSON text but lie beyond the range of a double, about 1.8e308, so they
// would be read as infinity. JSON has no way to write infinity, so a stored or relayed one would
// upset every member that reads it. The nested pos.x shows that a check of the top level is not
// enough.
TEST_F(ClientRulesTest, NonFiniteNumbersAreRefusedAndNeverRelayed) {
  Client c(ruled, peer, limits, auth, now);
  Client o(ruled, other, limits, auth, now);
  feed(c, join_frame("1"));
  feed(o, join_frame("1", "", R"({"presence":{"key":"p_b","enabled":true}})"));
  other.clear();
  const std::string frames[] = {
      push("presence", R"({"type":"presence","event":"track","payload":{"id":"p_a","x":1e400}})"),
      push("broadcast", R"({"type":"broadcast","event":"state","payload":{"id":"p_a","pos":{"x":-1e999}}})"),
  };
  for (const std::string& f : frames) EXPECT_FALSE(feed(c, f)) << f;
  EXPECT_TRUE(other.frames.empty()) << "nothing of them reached the room";
  std::string binary("\x03\x01\x01\x1d\x05\x00\x01", 7);
  binary += "11realtime:radidezez:the-tavernstate{\"id\":\"p_a\",\"x\":1e400}";
  RecordingPeer v2(Framing::v2);
  Client b(ruled, v2, limits, auth, now);
  feed(b, R"(["1","1","realtime:radidezez:the-tavern","phx_join",{"config":{"presence":{"key":"p_a2"}}}])");
  feed(b, binary, true);
  EXPECT_TRUE(other.frames.empty()) << "nothing of it reached the room";

  // A later joiner still reads the room.
  RecordingPeer late;
  Client l(ruled, late, limits, auth, now);
  feed(l, join_frame("1", "", R"({"presence":{"key":"p_late","enabled":true}})"));
  EXPECT_NO_THROW(json::parse(late.frames.back()->text()));
}

// admit charges the message bucket without any frame. Five calls use up the burst, the next ten
// are dropped and the tenth drop closes, so the loop ends after 15 calls. Its bound of 100 only
// keeps a limiter that never closes from running on.
TEST_F(ClientRulesTest, PingsAreChargedToTheRateLimit) {
  limits.message_rate = 10;
  limits.message_burst = 5;
  limits.flood_drops = 10;
  Client c(ruled, peer, limits, auth, now);
  int admitted = 0;
  std::optional<std::string> closed;
  for (int i = 0; i < 100 && !closed; ++i) {
    Client::Admission a = c.admit(now);
    admitted += a.admitted;
    closed = a.close;
  }
  EXPECT_EQ(admitted, 5);
  EXPECT_EQ(closed, "rate limit exceeded");
}

}  // namespace
}  // namespace kelto::realtime
