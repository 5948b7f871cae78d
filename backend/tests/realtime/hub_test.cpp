// The rooms: presence state and diffs, broadcast routing and fan-out sharing.
#include "realtime/hub.hpp"

#include "recording_peer.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelto::realtime {
namespace {

namespace json = boost::json;
using test::RecordingPeer;

constexpr std::string_view room = "realtime:radidezez:the-tavern";

// Leaves ack at its default. A JoinConfig made without this helper has presence off, which the
// tests of quiet members and plain broadcasts rely on.
JoinConfig presence(std::string key, bool self = false) {
  JoinConfig c;
  c.presence_enabled = true;
  c.presence_key = std::move(key);
  c.self = self;
  return c;
}

// Contains no phx_ref: the hub adds it on track, so tests read it from the diff they receive.
json::object meta(std::string_view id, std::string_view name) {
  return {{"id", id}, {"name", name}, {"color", "#ff8800"}};
}

// The rooms' own protocol, without the room rules (rules_test.cpp covers those).
RoomRules rules_off() {
  RoomRules r;
  r.enabled = false;
  return r;
}

class HubTest : public ::testing::Test {
 protected:
  // The number given to the hub is the same on every run. Peer c speaks version 2 and the others
  // version 1, so a room with all three needs both forms of each frame.
  Hub hub{42, rules_off()};
  RecordingPeer a, b, c{Framing::v2};
};

// Joining alone makes nobody present: the first member gets an empty state, and its record appears
// for the second only after track. The join_ref in each presence_state is the receiver's own, here
// "1" and "5", and not that of the member described.
TEST_F(HubTest, JoinSendsPresenceStateOfEveryoneAlreadyTracked) {
  hub.join(a, room, Ref("1"), presence("p_a"));
  ASSERT_EQ(a.events(), std::vector<std::string>{"presence_state"});
  EXPECT_EQ(a.last().at("payload"), json::object{});
  EXPECT_EQ(a.last().at("join_ref"), "1");
  hub.track(a, room, meta("p_a", "Ann"));

  hub.join(b, room, Ref("5"), presence("p_b"));
  json::object state = b.last().at("payload").as_object();
  ASSERT_EQ(state.size(), 1u);
  const json::object& m = state.at("p_a").at("metas").at(0).as_object();
  EXPECT_EQ(m.at("id"), "p_a");
  EXPECT_EQ(m.at("name"), "Ann");
  EXPECT_TRUE(m.at("phx_ref").is_string());
  EXPECT_EQ(b.last().at("join_ref"), "5");
}

TEST_F(HubTest, TrackDiffReachesEveryPresenceMemberTheTrackerIncluded) {
  hub.join(a, room, Ref("1"), presence("p_a"));
  hub.join(b, room, Ref("1"), presence("p_b"));
  // Has a presence key but leaves presence disabled, so it is the flag and not the key that
  // decides who gets diffs.
  JoinConfig quiet;
  quiet.presence_key = "p_q";
  RecordingPeer q;
  hub.join(q, room, Ref("1"), quiet);
  a.clear(), b.clear(), q.clear();

  hub.track(a, room, meta("p_a", "Ann"));
  for (RecordingPeer* p : {&a, &b}) {
    ASSERT_EQ(p->events(), std::vector<std::string>{"presence_diff"});
    json::object diff = p->last().at("payload").as_object();
    EXPECT_EQ(diff.at("joins").at("p_a").at("metas").at(0).at("name"), "Ann");
    EXPECT_EQ(diff.at("leaves"), json::object{});
    EXPECT_TRUE(p->last().at("ref").is_null());
  }
  EXPECT_TRUE(q.frames.empty()) << "a member without presence gets no diffs";
  // Compares the frame handles, not their text: two separately built diffs with equal content
  // would fail here.
  EXPECT_EQ(a.frames[0], b.frames[0]) << "one serialised diff shared by every member";
}

// The account shown comes from the subject of the join. A claim in the record is overwritten when
// there is a subject and removed when there is none; otherwise b could appear as uid-ann simply by
// writing it. Member c only watches.
TEST_F(HubTest, APresenceRecordCarriesTheAccountOfItsJoinAndNoOther) {
  JoinConfig signed_in = presence("p_a");
  signed_in.subject = "uid-ann";
  hub.join(a, room, Ref("1"), signed_in);
  hub.join(b, room, Ref("1"), presence("p_b"));
  hub.join(c, room, Ref("1"), presence("p_c"));
  struct Case {
    RecordingPeer& who;
    const char* key;
    const char* claimed;  // the account the page put in its record
    const char* shown;    // what the others see; "" for none
  } cases[] = {
      {a, "p_a", nullptr, "uid-ann"},
      {a, "p_a", "uid-ben", "uid-ann"},
      {b, "p_b", "uid-ann", ""},
  };
  for (const Case& k : cases) {
    json::object m = meta(k.key, "X");
    if (k.claimed) m["account"] = k.claimed;
    c.clear();
    hub.track(k.who, room, std::move(m));
    json::object joined = c.last().at("payload").at("joins").at(k.key).at("metas").at(0).as_object();
    if (*k.shown)
      EXPECT_EQ(joined.at("account"), k.shown) << k.key << " claiming " << (k.claimed ? k.claimed : "nothing");
    else
      EXPECT_FALSE(joined.contains("account")) << k.key << " claiming " << k.claimed;
  }
}

// A replacement has to arrive as one frame with the new record in joins and the old one in leaves.
// Sent as two, it would show the member as gone for a moment. phx_ref_prev links the new record to
// the one it replaces.
TEST_F(HubTest, ReTrackSendsOneDiffReplacingTheOldMeta) {
  hub.join(a, room, Ref("1"), presence("p_a"));
  hub.join(b, room, Ref("1"), presence("p_b"));
  hub.track(a, room, meta("p_a", "Ann"));
  json::value first_ref = b.last().at("payload").at("joins").at("p_a").at("metas").at(0).at("phx_ref");
  b.clear();

  hub.track(a, room, meta("p_a", "Annie"));
  ASSERT_EQ(b.frames.size(), 1u);
  json::object diff = b.last().at("payload").as_object();
  const json::object& joined = diff.at("joins").at("p_a").at("metas").at(0).as_object();
  const json::object& left = diff.at("leaves").at("p_a").at("metas").at(0).as_object();
  EXPECT_EQ(joined.at("name"), "Annie");
  EXPECT_EQ(joined.at("phx_ref_prev"), first_ref);
  EXPECT_NE(joined.at("phx_ref"), first_ref);
  EXPECT_EQ(left.at("name"), "Ann");
  EXPECT_EQ(left.at("phx_ref"), first_ref);
}

TEST_F(HubTest, LeavesCarryTheFullMetaUnderItsJoinRef) {
  // untrack, leave and a second join of the same topic each end the presence.
  const struct {
    const char* name;
    void (*end)(Hub&, RecordingPeer&);
  } ways[] = {
      {"untrack", [](Hub& h, RecordingPeer& p) { h.untrack(p, room); }},
      {"leave", [](Hub& h, RecordingPeer& p) { h.leave(p, room); }},
      {"rejoin", [](Hub& h, RecordingPeer& p) { h.join(p, room, Ref("9"), presence("p_a")); }},
  };
  // Each way ends the presence for good, so each needs a room of its own.
  for (const auto& way : ways) {
    Hub h{7, rules_off()};
    RecordingPeer x, y;
    h.join(x, room, Ref("1"), presence("p_a"));
    h.join(y, room, Ref("1"), presence("p_b"));
    h.track(x, room, meta("p_a", "Ann"));
    json::value joined_meta = y.last().at("payload").at("joins").at("p_a").at("metas").at(0);
    y.clear();

    way.end(h, x);
    ASSERT_EQ(y.frames.size(), 1u) << way.name;
    json::object diff = y.last().at("payload").as_object();
    EXPECT_EQ(diff.at("joins"), json::object{}) << way.name;
    // The whole record is compared, phx_ref included, because that is how a receiver knows which
    // of a key's records to remove. After the rejoin, joins is still empty: the new membership has
    // not tracked anything yet.
    EXPECT_EQ(diff.at("leaves").at("p_a").at("metas").at(0), joined_meta) << way.name;
  }
}

TEST_F(HubTest, UntrackWithoutPresenceSendsNothing) {
  hub.join(a, room, Ref("1"), presence("p_a"));
  hub.join(b, room, Ref("1"), presence("p_b"));
  b.clear();
  // The result tells membership, not whether a record was removed: true here although nothing was
  // tracked, and false once the member has left.
  EXPECT_TRUE(hub.untrack(a, room));
  hub.leave(a, room);
  EXPECT_TRUE(b.frames.empty());
  EXPECT_FALSE(hub.untrack(a, room)) << "no longer a member";
}

TEST_F(HubTest, PhxRefsAreUnique) {
  hub.join(a, room, Ref("1"), presence("p_a"));
  std::set<std::string> refs;
  // Every track replaces the record before it, so the room never holds more than one. The tracker
  // receives its own diff, which is where the new ref is read.
  for (int i = 0; i < 5000; ++i) {
    a.clear();
    hub.track(a, room, meta("p_a", "Ann"));
    refs.insert(std::string(a.last().at("payload").at("joins").at("p_a").at("metas").at(0).at("phx_ref").as_string()));
  }
  EXPECT_EQ(refs.size(), 5000u);
}

// With the rules off, two connections may share a key, as with two tabs of one page. Their records
// are kept side by side in the order they were tracked, and leaving removes just the one that
// belongs to that connection.
TEST_F(HubTest, OneKeyFromTwoConnectionsKeepsBothMetas) {
  hub.join(a, room, Ref("1"), presence("p_same"));
  hub.join(b, room, Ref("1"), presence("p_same"));
  hub.track(a, room, meta("p_same", "tab 1"));
  hub.track(b, room, meta("p_same", "tab 2"));
  RecordingPeer late;
  hub.join(late, room, Ref("1"), presence("p_late"));
  json::array metas = late.last().at("payload").at("p_same").at("metas").as_array();
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0].at("name"), "tab 1");
  EXPECT_EQ(metas[1].at("name"), "tab 2");

  late.clear();
  hub.leave(a, room);
  json::array left = late.last().at("payload").at("leaves").at("p_same").at("metas").as_array();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].at("name"), "tab 1");
}

TEST_F(HubTest, BroadcastReachesEveryOtherMemberButNeverTheSender) {
  for (RecordingPeer* p : {&a, &b, &c}) hub.join(*p, room, Ref("1"), presence("k"));
  // Clears the presence_state of each join, so only the broadcast is counted.
  a.clear(), b.clear(), c.clear();

  // The payload is passed as JSON text and put into the frame as it is. The sender is left out by
  // its connection and not by its key, as all three members here joined with the same one.
  Hub::Sent sent = hub.broadcast(&a, room, "state", R"({"x":1})");
  EXPECT_TRUE(sent.member);
  EXPECT_FALSE(sent.ack);
  EXPECT_TRUE(a.frames.empty());
  ASSERT_EQ(b.frames.size(), 1u);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(
      b.frames[0]->text(),
      R"({"topic":"realtime:radidezez:the-tavern","event":"broadcast","payload":{"type":"broadcast","event":"state","payload":{"x":1}},"ref":null,"join_ref":null})");
  EXPECT_EQ(
      c.frames[0]->text(),
      R"([null,null,"realtime:radidezez:the-tavern","broadcast",{"type":"broadcast","event":"state","payload":{"x":1}}])");
}

// Again the handles are compared: members with the same framing share one serialised frame, so the
// cost of serialising grows with the number of framings and not of members.
TEST_F(HubTest, BroadcastSharesOneBufferPerFraming) {
  RecordingPeer b2, c2{Framing::v2};
  for (RecordingPeer* p : {&a, &b, &b2, &c, &c2}) hub.join(*p, room, Ref("1"), JoinConfig{});
  hub.broadcast(&a, room, "state", "{}");
  EXPECT_EQ(b.frames.at(0), b2.frames.at(0));
  EXPECT_EQ(c.frames.at(0), c2.frames.at(0));
  EXPECT_NE(b.frames.at(0), c.frames.at(0));
}

// The sender is the only member, so the single frame can only be its own broadcast coming back.
// The hub just reports ack; it adds no reply of its own here.
TEST_F(HubTest, SelfBroadcastComesBackAndAckIsReported) {
  JoinConfig cfg;
  cfg.self = true;
  cfg.ack = true;
  hub.join(a, room, Ref("1"), cfg);
  Hub::Sent sent = hub.broadcast(&a, room, "chat", R"({"text":"hi"})");
  EXPECT_TRUE(sent.ack);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.last().at("payload").at("payload").at("text"), "hi");
}

TEST_F(HubTest, BroadcastWithoutPayloadOmitsIt) {
  hub.join(a, room, Ref("1"), JoinConfig{});
  hub.join(b, room, Ref("1"), JoinConfig{});
  // An empty string means that there was no payload. The field is then left out, which receivers
  // can tell from null or {}.
  hub.broadcast(&a, room, "ping", "");
  EXPECT_EQ(b.last().at("payload"), (json::object{{"type", "broadcast"}, {"event", "ping"}}));
}

TEST_F(HubTest, RoomsAreIsolated) {
  hub.join(a, "realtime:radidezez:one", Ref("1"), presence("p_a"));
  hub.join(b, "realtime:radidezez:two", Ref("1"), presence("p_b"));
  b.clear();
  hub.track(a, "realtime:radidezez:one", meta("p_a", "Ann"));
  hub.broadcast(&a, "realtime:radidezez:one", "state", "{}");
  EXPECT_TRUE(b.frames.empty());
}

TEST_F(HubTest, NonMemberBroadcastIsRefusedAndHttpBroadcastReachesEveryone) {
  hub.join(a, room, Ref("1"), JoinConfig{});
  hub.join(b, room, Ref("1"), JoinConfig{});
  // A peer that has not joined is told so through `member`, and nobody hears its message. Both
  // joins were made without presence, so no presence_state arrived and the empty list needs no
  // clear first.
  EXPECT_FALSE(hub.broadcast(&c, room, "state", "{}").member);
  EXPECT_TRUE(a.frames.empty());

  // With no sending connection there is no membership to check and nobody to leave out.
  hub.broadcast(nullptr, room, "chat", R"({"text":"via rest"})");
  EXPECT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(b.frames.size(), 1u);
}

TEST_F(HubTest, EmptyRoomsAreForgotten) {
  hub.join(a, room, Ref("1"), presence("p_a"));
  hub.track(a, room, meta("p_a", "Ann"));
  EXPECT_EQ(hub.room_count(), 1u);
  // Leaving as the last member removes the room together with its presence records. Otherwise
  // unused topics would pile up, and the next to join would find a record of somebody long gone.
  hub.leave(a, room);
  EXPECT_EQ(hub.room_count(), 0u);
  hub.join(b, room, Ref("1"), presence("p_b"));
  EXPECT_EQ(b.last().at("payload"), json::object{}) << "no presence survives an emptied room";
}

}  // namespace
}  // namespace kelto::realtime
