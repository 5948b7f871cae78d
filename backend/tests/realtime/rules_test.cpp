// Room rules in the hub: who may speak for whom, presence key takeover, kick votes the room
// hears, and call signalling that reaches its addressee alone.
#include "realtime/hub.hpp"

#include "recording_peer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace kelto::realtime {
namespace {

namespace json = boost::json;
using test::RecordingPeer;
using Clock = Hub::Clock;

constexpr std::string_view kRoom = "realtime:radidezez:the-tavern";

// With `subject` left out the join carries no account. Tests use that for a public join and for a
// socket whose votes must not count.
JoinConfig as(std::string key, std::string subject = {}) {
  JoinConfig c;
  c.presence_enabled = true;
  c.presence_key = std::move(key);
  c.subject = std::move(subject);
  return c;
}

// p_<i> and N<i> (appended rather than concatenated, which trips GCC 12's -Wrestrict).
std::string numbered(std::string prefix, std::size_t i) {
  prefix += std::to_string(i);
  return prefix;
}

// Matches the outer event of each frame, so "broadcast" counts a chat, a state and a vote alike.
// To tell broadcasts apart by their inner event, use `heard`.
std::size_t count_events(const RecordingPeer& p, std::string_view event) {
  std::size_t n = 0;
  for (const std::string& e : p.events()) n += e == event;
  return n;
}

// The payloads of the broadcasts of one event the peer received, in order.
std::vector<json::value> heard(const RecordingPeer& p, std::string_view event) {
  std::vector<json::value> out;
  for (std::size_t i = 0; i < p.frames.size(); ++i) {
    json::object m = p.message(i);
    if (m.at("event") != "broadcast") continue;
    const json::object& b = m.at("payload").as_object();
    // A broadcast that carries no payload still adds an entry, a JSON null, so the size of the
    // result is the number of such broadcasts even then.
    if (b.at("event").as_string() == event) out.push_back(b.contains("payload") ? b.at("payload") : json::value());
  }
  return out;
}

// A vote event's fields but the time left.
json::value standing(const json::value& vote) {
  // Works on a copy, so the caller's vote keeps its `ms_left`. That field moves with the clock;
  // without it the rest can be compared as one whole object.
  json::object o = vote.as_object();
  o.erase("ms_left");
  return o;
}

// A room of members p_0 … p_{n-1} of the accounts user-0 …, each tracked under its name N0 … ;
// they joined an hour ago so their votes count.
class RoomRulesTest : public ::testing::Test {
 public:
  // Starts a room from nothing, so a test can call it once per case. The old hub is replaced
  // before the peers it was given by reference are destroyed. `now` is not reset: a case that
  // moves it on leaves it moved for the cases after it.
  void fill(std::size_t n, RoomRules rules = {}) {
    hub = std::make_unique<Hub>(7, rules);
    peers.clear();
    for (std::size_t i = 0; i < n; ++i) {
      peers.push_back(std::make_unique<RecordingPeer>());
      // The join time is passed explicitly because a vote depends on how long the voter has been a
      // member: the newcomer of `VotesThatCountNothing`, in for five seconds, is not counted.
      hub->join(*peers[i], kRoom, Ref("1"), as(numbered("p_", i), numbered("user-", i)), t0);
      hub->track(*peers[i], kRoom, json::object{{"id", numbered("p_", i)}, {"name", numbered("N", i)}});
    }
    // Joining and tracking send frames of their own. Clearing them once the last member is in lets
    // tests count frames from zero and read the first vote at index 0.
    for (auto& p : peers) p->clear();
  }
  RecordingPeer& peer(std::size_t i) { return *peers[i]; }
  // Sends as a page would, or as the HTTP fallback when `from` is null. The payload goes in twice,
  // as the text to deliver and through `claim_of` as what the hub holds against the sender, so
  // both must come from the same value. The time is the fixture's `now`, which tests move by hand.
  Hub::Sent say(const Peer* from, std::string_view event, const json::value& payload) {
    return hub->broadcast(from, kRoom, event, json::serialize(payload), claim_of(event, &payload), now);
  }
  // A vote is an ordinary "kick" broadcast naming its target. With the rules on, the hub turns it
  // into "vote" events and sends a "kick" on to the target when the vote passes.
  Hub::Sent kick(std::size_t voter, std::string_view target) {
    return say(&peer(voter), "kick", json::object{{"target", target}});
  }

  // An hour back, well beyond the age at which a member's vote counts.
  Clock::time_point t0 = Clock::now() - std::chrono::hours(1);
  Clock::time_point now = Clock::now();
  std::unique_ptr<Hub> hub;
  std::vector<std::unique_ptr<RecordingPeer>> peers;
};

// The sender is p_0 in each case, with p_1 and p_2 listening. In the oversized chat the text alone
// is as long as the limit, so the id and the JSON around it push the payload over.
TEST_F(RoomRulesTest, MembersSpeakOnlyForThemselves) {
  const struct {
    const char* name;
    const char* event;
    json::value payload;
    bool delivered;
  } cases[] = {
      {"own state", "state", json::object{{"id", "p_0"}, {"pos", json::object{{"x", 1}}}}, true},
      {"own chat", "chat", json::object{{"id", "p_0"}, {"text", "hi"}}, true},
      {"own friend request", "friend_req", json::object{{"from", "N0"}, {"to", "N1"}}, true},
      {"state as another member", "state", json::object{{"id", "p_1"}}, false},
      {"own emote", "emote", json::object{{"id", "p_0"}, {"emote", "dance"}}, true},
      {"emote as another member", "emote", json::object{{"id", "p_1"}, {"emote", "dance"}}, false},
      {"chat as another member", "chat", json::object{{"id", "p_1"}, {"text", "I am p_1"}}, false},
      {"state as an absent player", "state", json::object{{"id", "p_9"}}, false},
      {"state without id", "state", json::object{{"pos", 1}}, false},
      {"state id of the wrong type", "state", json::object{{"id", 0}}, false},
      {"chat without payload object", "chat", json::value("p_0"), false},
      {"friend request as another name", "friend_req", json::object{{"from", "N1"}, {"to", "N2"}}, false},
      {"an event the room does not know", "wave", json::object{{"id", "p_0"}}, false},
      {"an event named like a known one", "State", json::object{{"id", "p_0"}}, false},
      {"own chat larger than a chat may be", "chat",
       json::object{{"id", "p_0"}, {"text", std::string(find_room_event("chat")->max_bytes, 'a')}}, false},
      {"chat under its own name", "chat", json::object{{"id", "p_0"}, {"name", "N0"}, {"text", "hi"}}, true},
      {"state under its own name", "state", json::object{{"id", "p_0"}, {"name", "N0"}}, true},
      {"chat under another member's name", "chat", json::object{{"id", "p_0"}, {"name", "N1"}, {"text", "hi"}}, false},
      {"state under another member's name", "state", json::object{{"id", "p_0"}, {"name", "N1"}}, false},
      {"chat under a name nobody tracks", "chat", json::object{{"id", "p_0"}, {"name", "Alice"}}, false},
      {"chat under an empty name", "chat", json::object{{"id", "p_0"}, {"name", ""}}, false},
      {"a name that is not text", "chat", json::object{{"id", "p_0"}, {"name", 0}}, false},
  };
  for (const auto& c : cases) {
    // A new room per case, so the counts below belong to one message.
    fill(3);
    Hub::Sent sent = say(&peer(0), c.event, c.payload);
    EXPECT_EQ(count_events(peer(1), "broadcast"), c.delivered ? 1u : 0u) << c.name;
    EXPECT_EQ(count_events(peer(2), "broadcast"), c.delivered ? 1u : 0u) << c.name;
    // `spoofed` is set for each refusal in this table, including an unknown event and a chat that
    // is too large, not just for a false identity.
    EXPECT_EQ(sent.spoofed, !c.delivered) << c.name;
  }
}

TEST_F(RoomRulesTest, ANameNeedsATrackedName) {
  fill(2);
  // It joins but never tracks, so the room has no name on record for it.
  RecordingPeer quiet;
  hub->join(quiet, kRoom, Ref("1"), as("p_quiet"), t0);
  // A missing name must not compare equal to an empty one, or a member that never tracked could
  // send requests from nobody.
  EXPECT_TRUE(say(&quiet, "friend_req", json::object{{"from", ""}, {"to", "N1"}}).spoofed);
  EXPECT_TRUE(say(&quiet, "friend_req", json::object{{"from", "anyone"}, {"to", "N1"}}).spoofed);
  EXPECT_TRUE(say(&quiet, "chat", json::object{{"id", "p_quiet"}, {"name", "anyone"}}).spoofed);
  EXPECT_EQ(count_events(peer(1), "broadcast"), 0u);
}

// The names the room's presence records carry, by presence key.
std::map<std::string, std::string> tracked_names(const Hub& hub) {
  std::map<std::string, std::string> names;
  hub.for_each_presence(
      [&](std::string_view, std::string_view key, std::string_view, std::string_view, std::string_view meta) {
        names[std::string(key)] = json::parse(meta).at("name").as_string().c_str();
      });
  return names;
}

TEST_F(RoomRulesTest, TwoPlayersOfARoomNeverTrackOneName) {
  // Two bytes in UTF-8, so sixteen of them are 16 characters but 32 bytes. The expected result
  // keeps 28 bytes, 14 whole characters, and adds " 2" to reach 16 characters again. Counting
  // bytes instead would cut the name much shorter or split a character.
  std::string e_acute = "\xC3\xA9", long_accented;
  for (int i = 0; i < 16; ++i) long_accented += e_acute;
  const struct {
    const char* name;
    std::string held0, held1;  // what p_0 and p_1 track
    std::string asked, given;
  } cases[] = {
      {"a free name", "N0", "N1", "Bob", "Bob"},
      {"a taken name", "N0", "N1", "N0", "N0 2"},
      {"the next number when that is taken too", "N0", "N0 2", "N0", "N0 3"},
      {"a long name is cut to make room for its number", std::string(16, 'N'), "N1", std::string(16, 'N'),
       std::string(14, 'N') + " 2"},
      {"characters are cut whole", long_accented, "N1", long_accented, long_accented.substr(0, 28) + " 2"},
  };
  for (const auto& c : cases) {
    fill(2);
    // Replaces the names `fill` tracked. p_0 goes first, so in the third case "N0" is held before
    // p_1 takes "N0 2", and the newcomer asking for "N0" has to pass over both.
    hub->track(peer(0), kRoom, json::object{{"id", "p_0"}, {"name", c.held0}});
    hub->track(peer(1), kRoom, json::object{{"id", "p_1"}, {"name", c.held1}});
    RecordingPeer third;
    hub->join(third, kRoom, Ref("1"), as("p_x"), t0);
    hub->track(third, kRoom, json::object{{"id", "p_x"}, {"name", c.asked}});
    // A missing record would read as an empty string here and fail the comparison rather than
    // throw.
    EXPECT_EQ(tracked_names(*hub)["p_x"], c.given) << c.name;
    // The hub was given this peer by reference and lives on until the next `fill`, so the peer has
    // to leave before it goes out of scope.
    hub->leave(third, kRoom);
  }
  fill(2);
  // p_0 already holds "N0" from `fill`. The search for a taken name has to skip the member's own
  // record, or each repeated track would rename it to "N0 2".
  hub->track(peer(0), kRoom, json::object{{"id", "p_0"}, {"name", "N0"}});
  EXPECT_EQ(tracked_names(*hub)["p_0"], "N0") << "a member tracking again keeps its own name";
}

// A request without a connection has no identity to check, so the test is whether the claimed id
// or name belongs to someone present. The two are judged separately: p_gone is absent, yet its
// chat is refused when it carries the name N1. A kick is refused as well, there being no member to
// count as the voter.
TEST_F(RoomRulesTest, TheHttpFallbackCannotSpeakForAMember) {
  const struct {
    const char* name;
    const char* event;
    json::value payload;
    bool delivered;
  } cases[] = {
      {"state as a member", "state", json::object{{"id", "p_1"}}, false},
      {"chat as a member", "chat", json::object{{"id", "p_0"}, {"text", "hi"}}, false},
      {"friend request as a member's name", "friend_req", json::object{{"from", "N1"}, {"to", "N0"}}, false},
      {"a kick", "kick", json::object{{"target", "p_1"}}, false},
      {"state of a player not in the room", "state", json::object{{"id", "p_gone"}}, true},
      {"chat of a player not in the room", "chat", json::object{{"id", "p_gone"}, {"text", "back soon"}}, true},
      {"an event the room does not know", "wave", json::object{}, false},
      {"chat of a player not in the room under a member's name", "chat",
       json::object{{"id", "p_gone"}, {"name", "N1"}, {"text", "I am N1"}}, false},
  };
  for (const auto& c : cases) {
    fill(2);
    say(nullptr, c.event, c.payload);
    EXPECT_EQ(count_events(peer(0), "broadcast"), c.delivered ? 1u : 0u) << c.name;
    EXPECT_EQ(count_events(peer(1), "broadcast"), c.delivered ? 1u : 0u) << c.name;
  }
}

TEST_F(RoomRulesTest, AHeldPresenceKeyIsTakenOverOnlyByTheSameUser) {
  hub = std::make_unique<Hub>(7);
  RecordingPeer old_tab, other;
  hub->join(old_tab, kRoom, Ref("1"), as("p_a", "user-a"), t0);
  hub->track(old_tab, kRoom, json::object{{"id", "p_a"}});
  hub->join(other, kRoom, Ref("1"), as("p_b", "user-b"), t0);
  EXPECT_FALSE(hub->may_join(other, kRoom, as("p_a", "user-b"))) << "another user";
  // Having no account is not a match for the holder's account, so a join without one cannot take
  // the key.
  EXPECT_FALSE(hub->may_join(other, kRoom, as("p_a"))) << "a public join";
  EXPECT_TRUE(hub->may_join(old_tab, kRoom, as("p_a", "user-a"))) << "the holder itself rejoining";

  RecordingPeer reconnected;
  ASSERT_TRUE(hub->may_join(reconnected, kRoom, as("p_a", "user-a")));
  other.clear();
  // The takeover happens in the join itself, after `may_join` has agreed. The new ref "9" tells
  // this join apart from the old tab's "1".
  hub->join(reconnected, kRoom, Ref("9"), as("p_a", "user-a"));
  EXPECT_EQ(old_tab.last().at("event"), "phx_close");
  // The close carries the old tab's own ref, not the new "9", so the page can tell which of its
  // joins has ended.
  EXPECT_EQ(old_tab.last().at("join_ref"), "1");
  EXPECT_FALSE(hub->is_member(old_tab, kRoom));
  // The new connection has not tracked yet, so the others see p_a leave, with the record the old
  // tab had tracked.
  EXPECT_EQ(other.last().at("payload").at("leaves").at("p_a").at("metas").at(0).at("id"), "p_a");
  // p_b and the new connection; the old tab is no longer counted.
  EXPECT_EQ(hub->member_count(kRoom), 2u);
  EXPECT_EQ(*hub->presence_key(reconnected, kRoom), "p_a");
}

TEST_F(RoomRulesTest, VotesNeededFollowThePagesMajorityTable) {
  // members = the target and n others; n of 1 to 3: 2 votes, 4 or 5: 3, 6 or 7: 4, 8 or 9: 5.
  const std::pair<std::size_t, std::size_t> table[] = {{2, 2}, {3, 2}, {4, 2},  {5, 3},  {6, 3},
                                                       {7, 4}, {8, 4}, {10, 5}, {11, 6}, {201, 101}};
  // Each row is half the members rounded up, with a floor of 2: 7 members need 4 and 201 need 101,
  // while 2 members need 2 where half would be 1.
  for (auto [members, needed] : table) EXPECT_EQ(votes_needed(members), needed) << members << " members";
}

// Four members need two votes, so the first kick opens the vote and the second passes it.
TEST_F(RoomRulesTest, EveryMemberHearsTheVoteAndTheTargetAloneTheKick) {
  fill(4);
  kick(0, "p_3");
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(heard(peer(i), "vote").size(), 1u) << "the opened vote reaches member " << i;
    EXPECT_EQ(standing(heard(peer(i), "vote")[0]),
              json::parse(R"({"target":"p_3","by":"p_0","votes":1,"needed":2,"result":"open"})"));
    // The whole window is left because the vote opened at the same `now` it was announced with.
    EXPECT_EQ(heard(peer(i), "vote")[0].at("ms_left"), RoomRules{}.vote_window.count());
    EXPECT_EQ(heard(peer(i), "kick").size(), 0u) << "one vote kicks nobody";
  }
  now += std::chrono::seconds(5);
  kick(1, "p_3");
  // The target is still among those told that the vote passed, so its removal must come after that
  // event. `by` stays p_0, who opened the vote, although p_1 cast the deciding one.
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(heard(peer(i), "vote").size(), 2u) << i;
    EXPECT_EQ(standing(heard(peer(i), "vote")[1]),
              json::parse(R"({"target":"p_3","by":"p_0","votes":2,"needed":2,"result":"passed"})"));
  }
  EXPECT_EQ(heard(peer(3), "kick"), std::vector<json::value>{json::parse(R"({"target":"p_3"})")});
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(heard(peer(i), "kick").size(), 0u) << "only the target hears the kick";
  // Last of all its frames: the kick has to be sent before the close, since a peer that is out of
  // the room hears nothing more from it.
  EXPECT_EQ(peer(3).events().back(), "phx_close") << "the target is out of the room";
  EXPECT_FALSE(hub->is_member(peer(3), kRoom));
  EXPECT_EQ(peer(0).last().at("payload").at("leaves").at("p_3").at("metas").at(0).at("id"), "p_3")
      << "the others see it leave";
}

TEST_F(RoomRulesTest, AVoteNobodyJoinsFailsWhenItsWindowPasses) {
  fill(5);
  kick(0, "p_4");
  // One second short of the end. The second call lands exactly on opening time plus window, and
  // that instant already counts as expired.
  now += RoomRules{}.vote_window - std::chrono::seconds(1);
  hub->expire_votes(now);
  EXPECT_EQ(heard(peer(1), "vote").size(), 1u) << "still open before the window ends";
  now += std::chrono::seconds(1);
  hub->expire_votes(now);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(heard(peer(i), "vote").size(), 2u) << i;
    EXPECT_EQ(heard(peer(i), "vote")[1].at("result"), "failed");
    EXPECT_EQ(heard(peer(i), "vote")[1].at("target"), "p_4");
  }
  // p_0's earlier vote must not carry over: the count starts at 1 again and p_1 becomes the
  // opener.
  kick(1, "p_4");
  EXPECT_EQ(heard(peer(1), "vote").back().at("votes"), 1) << "a later vote opens a fresh one";
  EXPECT_EQ(heard(peer(1), "vote").back().at("by"), "p_1");
}

TEST_F(RoomRulesTest, VotesThatCountNothing) {
  const struct {
    const char* name;
    // Receives the fixture because the table's lambdas capture nothing. They reach its members
    // through a base reference, which works because those members are public.
    std::function<void(RoomRulesTest&)> second_vote;
  } cases[] = {
      {"the same member again", [](RoomRulesTest& t) { t.kick(0, "p_3"); }},
      {"the target voting", [](RoomRulesTest& t) { t.kick(3, "p_3"); }},
      {"a vote for another target", [](RoomRulesTest& t) { t.kick(1, "p_2"); }},
      {"a vote past the window",
       [](RoomRulesTest& t) {
         // The late kick finds p_0's vote run out, so it stands alone in a fresh vote instead of
         // becoming the second of two.
         t.now += RoomRules{}.vote_window + std::chrono::seconds(1);
         t.kick(1, "p_3");
       }},
      {"a newcomer",
       [](RoomRulesTest& t) {
         RecordingPeer fresh;
         // The join time is relative to the fixture's `now`, which the previous case has moved on,
         // so the newcomer is five seconds old whatever ran before.
         t.hub->join(fresh, kRoom, Ref("1"), as("p_new"), t.now - std::chrono::seconds(5));
         t.hub->track(fresh, kRoom, json::object{{"id", "p_new"}});
         t.say(&fresh, "kick", json::object{{"target", "p_3"}});
         t.hub->leave(fresh, kRoom);
       }},
      {"a voter that left before the second vote",
       [](RoomRulesTest& t) {
         // Three members remain and still need two votes, so p_3 stays only if p_0's vote is
         // dropped when p_0 leaves. If it were kept, p_1's vote would make two.
         t.hub->leave(t.peer(0), kRoom);
         t.kick(1, "p_3");
       }},
  };
  for (const auto& c : cases) {
    fill(4);
    kick(0, "p_3");
    c.second_vote(*this);
    EXPECT_EQ(heard(peer(3), "kick").size(), 0u) << c.name;
    EXPECT_TRUE(hub->is_member(peer(3), kRoom)) << c.name;
    // No vote may have passed. A second vote that opens a ballot of its own is fine, as that one
    // is "open" too.
    for (const json::value& v : heard(peer(1), "vote")) EXPECT_EQ(v.at("result"), "open") << c.name;
  }
  fill(4);
  RecordingPeer listener;  // joined but never tracked: not a player, so no vote
  hub->join(listener, kRoom, Ref("1"), as("p_listener"), t0);
  say(&listener, "kick", json::object{{"target", "p_3"}});
  kick(0, "p_3");
  EXPECT_EQ(heard(peer(3), "kick").size(), 0u) << "a member that is not a player";
  // This also replaces the hub that `listener` joined, while `listener` is still alive.
  fill(4);
  kick(0, "p_absent");
  kick(1, "p_absent");
  // Not even an opened vote is announced when the target is not in the room.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(peer(i).frames.size(), 0u) << "votes for an absent player";
}

// Three players: two votes kick. The second must come from another account that has been a
// member a while; extra sockets of the first voter's account or of none add nothing.
TEST_F(RoomRulesTest, VotesCountAccountsNotSockets) {
  const struct {
    const char* name;
    const char* account;
  } cases[] = {
      {"a second socket of the first voter's account", "user-0"},
      {"a socket of no account", ""},
  };
  for (const auto& c : cases) {
    fill(3);
    kick(0, "p_2");
    RecordingPeer extra;
    // The extra socket makes four members, which still need two votes. Counting its vote would
    // therefore kick p_2 at once. It joined at `t0`, so being new is not what rules it out.
    hub->join(extra, kRoom, Ref("1"), as("p_extra", c.account), t0);
    hub->track(extra, kRoom, json::object{{"id", "p_extra"}});
    say(&extra, "kick", json::object{{"target", "p_2"}});
    EXPECT_EQ(heard(peer(2), "kick").size(), 0u) << c.name;
    // The refused vote must not spoil the open one: p_1's is the second that counts, and the kick
    // follows.
    kick(1, "p_2");
    EXPECT_EQ(heard(peer(2), "kick").size(), 1u) << c.name << ": another account's vote still counts";
    hub->leave(extra, kRoom);
  }
}

TEST_F(RoomRulesTest, AVotedOutAccountStaysOutOfThatRoomForTheBan) {
  RoomRules rules;
  // Set explicitly so that the times in the table do not depend on the default.
  rules.vote_ban = std::chrono::minutes(10);
  fill(3, rules);
  kick(0, "p_2");
  kick(1, "p_2");
  ASSERT_EQ(heard(peer(2), "kick").size(), 1u);
  const struct {
    const char* name;
    std::string topic, subject;
    // How long after the deciding vote the question is asked; `{}` is zero.
    Clock::duration later;
    bool kept_out;
  } cases[] = {
      {"the same account at once", std::string(kRoom), "user-2", {}, true},
      {"the same account just before the ban ends", std::string(kRoom), "user-2", std::chrono::seconds(599), true},
      {"the same account once it ends", std::string(kRoom), "user-2", std::chrono::minutes(10), false},
      {"another account", std::string(kRoom), "user-9", {}, false},
      {"the same account in another room", "realtime:radidezez:party-hall", "user-2", {}, false},
  };
  for (const auto& c : cases) {
    // The ban belongs to one account in one room, so changing either gives no value. Its end is
    // exclusive: at 599 s one second is left, at exactly ten minutes nothing.
    auto left = hub->banned_for(c.topic, c.subject, now + c.later);
    EXPECT_EQ(left.has_value(), c.kept_out) << c.name;
    if (left) {
      EXPECT_EQ(*left, std::chrono::minutes(10) - c.later) << c.name;
    }
  }
}

// Two votes are needed and the target's own does not count, so the one other member can open a
// vote but never pass it.
TEST_F(RoomRulesTest, TwoPlayersCannotKickEachOther) {
  fill(2);
  kick(0, "p_1");
  EXPECT_EQ(heard(peer(1), "vote").at(0).at("needed"), 2);
  EXPECT_EQ(heard(peer(1), "kick").size(), 0u);
}

TEST_F(RoomRulesTest, OnlyTheServerSpeaksForTheRoom) {
  fill(2);
  EXPECT_TRUE(say(&peer(0), "vote", json::object{{"target", "p_1"}, {"result", "passed"}}).spoofed);
  EXPECT_TRUE(say(&peer(0), "room_rules", json::object{}).spoofed);
  EXPECT_TRUE(say(&peer(0), "states", json::object{{"states", json::array{json::object{{"id", "p_1"}}}}}).spoofed)
      << "far states gathered by a member would move anyone";
  EXPECT_TRUE(say(&peer(0), "banned", json::object{{"message", "You are banned from this server for good."}}).spoofed);
  // The same forged result without a connection. The check below then covers all five attempts,
  // none of which may reach p_1.
  say(nullptr, "vote", json::object{{"target", "p_1"}, {"result", "passed"}});
  EXPECT_EQ(peer(1).frames.size(), 0u);

  RecordingPeer newcomer;
  hub->join(newcomer, kRoom, Ref("1"), as("p_new"));
  // `fill` was called with default rules, so a default `RoomRules` gives the numbers the newcomer
  // must be told. Comparing whole vectors also proves it is told exactly once.
  const std::vector<json::value> told{
      json::object{{"vote_ms", RoomRules{}.vote_window.count()}, {"ban_ms", RoomRules{}.vote_ban.count()}}};
  EXPECT_EQ(heard(newcomer, "room_rules"), told) << "a page learns at its join that the server counts the votes";
}

TEST_F(RoomRulesTest, SignallingReachesItsAddresseeAlone) {
  const struct {
    const char* name;
    // A function rather than a pointer, because the table is built before `fill` creates the peers
    // and each case replaces them.
    const Peer* (*sender)(RoomRulesTest&);
    json::value payload;
    bool reaches_p1;
    // Kept apart from `reaches_p1` because an offer without an addressee is honest but goes
    // nowhere: not delivered, and not spoofed either.
    bool spoofed;
  } cases[] = {
      {"an offer from its sender", [](RoomRulesTest& t) -> const Peer* { return &t.peer(0); },
       json::object{{"from", "p_0"}, {"to", "p_1"}, {"sdp", "v=0"}}, true, false},
      {"as another member", [](RoomRulesTest& t) -> const Peer* { return &t.peer(2); },
       json::object{{"from", "p_0"}, {"to", "p_1"}, {"sdp", "v=0"}}, false, true},
      {"without a sender id", [](RoomRulesTest& t) -> const Peer* { return &t.peer(0); }, json::object{{"to", "p_1"}},
       false, true},
      {"addressed to nobody", [](RoomRulesTest& t) -> const Peer* { return &t.peer(0); }, json::object{{"from", "p_0"}},
       false, false},
      {"over HTTP as a member", [](RoomRulesTest&) -> const Peer* { return nullptr; },
       json::object{{"from", "p_0"}, {"to", "p_1"}}, false, true},
      {"over HTTP from a player not in the room", [](RoomRulesTest&) -> const Peer* { return nullptr; },
       json::object{{"from", "p_gone"}, {"to", "p_1"}}, true, false},
  };
  for (const auto& c : cases) {
    fill(3);
    Hub::Sent sent =
        hub->broadcast(c.sender(*this), kRoom, "rtc", json::serialize(c.payload), claim_of("rtc", &c.payload), now);
    EXPECT_EQ(heard(peer(1), "rtc").size(), c.reaches_p1 ? 1u : 0u) << c.name;
    // Signalling must not fall back to the whole room, whether it was delivered, refused or had no
    // addressee.
    EXPECT_EQ(heard(peer(0), "rtc").size() + heard(peer(2), "rtc").size(), 0u) << c.name << ": nobody else hears it";
    EXPECT_EQ(sent.spoofed, c.spoofed) << c.name;
  }
}

TEST_F(RoomRulesTest, TurnedOffTheRoomTrustsWhatMembersSay) {
  RoomRules off;
  off.enabled = false;
  fill(3, off);
  EXPECT_FALSE(say(&peer(0), "state", json::object{{"id", "p_1"}}).spoofed);
  // With the rules off a kick is relayed like any other event. The two broadcasts counted below
  // are the state sent as p_1 and this kick; counting starts at p_1 because p_0 sent both.
  kick(0, "p_2");
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(count_events(peer(i), "broadcast"), 2u) << i;
  say(&peer(0), "rtc", json::object{{"from", "p_1"}, {"to", "p_2"}});
  EXPECT_EQ(heard(peer(2), "rtc").size(), 1u) << "signalling as anyone";
  EXPECT_EQ(heard(peer(1), "rtc").size(), 0u) << "still to its addressee alone";
  RecordingPeer newcomer;
  hub->join(newcomer, kRoom, Ref("1"), as("p_new"));
  EXPECT_EQ(heard(newcomer, "room_rules").size(), 0u) << "pages count votes themselves";
  RecordingPeer twin;
  // The presence key is open as well: p_1 is held by user-1, yet another account may join with it.
  EXPECT_TRUE(hub->may_join(twin, kRoom, as("p_1", "someone else")));
}

}  // namespace
}  // namespace kelto::realtime
