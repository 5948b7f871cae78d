// The rooms: which connections have joined which topic, with what configuration, and the
// presence each of them tracks there. Broadcasts and presence diffs fan out from here; each
// outgoing message is serialised once per framing and the same buffer goes to every member.
// Not thread-safe: it lives on the realtime thread.
#pragma once

#include "realtime/ids.hpp"
#include "realtime/interest.hpp"
#include "realtime/message.hpp"
#include "realtime/rules.hpp"
#include "realtime/token_bucket.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelto::realtime {

// One connection, as the rooms see it.
class Peer {
 public:
  virtual Framing framing() const = 0;
  // Queues a frame and has it written soon; never re-enters the hub.
  virtual void send(Frame frame) = 0;
  // Queues a frame that waits for the next send or flush (many leave in one write), for
  // frames a crowded room holds for a few milliseconds.
  virtual void queue(Frame frame) { send(std::move(frame)); }
  virtual void flush() {}
  // The hub ended this peer's membership of `topic` (a takeover of its presence key).
  virtual void removed_from(std::string_view /*topic*/) {}

 protected:
  ~Peer() = default;
};

struct JoinConfig {
  bool self = false;              // broadcasts come back to the sender too
  bool ack = false;               // broadcasts are answered with a reply
  bool presence_enabled = false;  // this member receives presence_state and presence_diff
  std::string presence_key;       // never empty: a key is invented when the join gave none
  std::string subject;            // the user of the join's token; empty for a public join
};

// Where the rooms meet the other nodes of a cluster (realtime/cluster.hpp); a lone node has
// none. The hub calls it on every change that other nodes must hear of; it never calls back
// into the hub from these calls.
class RoomLink {
 public:
  // The first member of a topic joined here / the last one left.
  virtual void room_opened(std::string_view topic) = 0;
  virtual void room_closed(std::string_view topic) = 0;
  // False while the presences on other nodes are still being fetched: presence_state then
  // waits, and the link has the hub send it (send_presence_state_to_all) once they are in.
  virtual bool presence_ready(std::string_view topic) const = 0;
  using PresenceVisitor = std::function<void(std::string_view key, std::string_view meta_json)>;
  virtual void for_each_remote_presence(std::string_view topic, const PresenceVisitor& visit) const = 0;
  // Whether another node has a presence of `key` that a join of `subject` may not take over:
  // any for a public join (empty subject), otherwise one of another user.
  virtual bool key_held_elsewhere(std::string_view topic, std::string_view key, std::string_view subject) const = 0;
  // A join here of `subject` took `key` over: the nodes where that user still holds it close
  // those memberships (take_over_key).
  virtual void key_taken_over(std::string_view topic, std::string_view key, std::string_view subject) = 0;
  // A presence of `key` (joined by `subject`) here changed: `joined_ref` (with its meta)
  // appeared, `left_ref` went; either may be empty. `diff_json` is the presence_diff the
  // members here got.
  virtual void presence_changed(std::string_view topic, std::string_view key, std::string_view subject,
                                std::string_view joined_ref, std::string_view joined_meta, std::string_view left_ref,
                                std::string_view diff_json) = 0;
  // A broadcast sent here (by a member, over HTTP or by the rooms themselves); `message_json`
  // is the broadcast payload. A non-empty `addressee` is the one presence key to deliver to.
  virtual void broadcast_sent(std::string_view topic, std::string_view message_json, std::string_view addressee) = 0;
  // A player here (of the account `account`) voted to kick `target`: the node where the target
  // is connected counts it.
  virtual void kick_voted(std::string_view topic, std::string_view voter, std::string_view account,
                          std::string_view target, std::string_view payload_json) = 0;

 protected:
  ~RoomLink() = default;
};

// A RoomLink that a Service owns, starts and stops with itself (the cluster of cluster.hpp).
class NodeLink : public RoomLink {
 public:
  virtual ~NodeLink() = default;
  virtual void start() = 0;
  // Withdraws this node from the others, then calls `done`.
  virtual void stop(std::function<void()> done) = 0;
};

class Hub {
 public:
  using Clock = std::chrono::steady_clock;

  // Refs start with `ref_prefix`, so nodes with different prefixes never share one.
  explicit Hub(std::uint64_t ref_seed, RoomRules rules = {}, std::string ref_prefix = {})
      : ids_(ref_seed, std::move(ref_prefix)), rules_(std::move(rules)) {}

  void set_link(RoomLink* link) { link_ = link; }
  // Crowded rooms send states by interest (see interest.hpp); never until called.
  void set_interest(const InterestRules& rules) { interest_ = rules; }
  // A crowded room holds what it sends by interest for a few milliseconds (far states
  // gathered, see FarStates; near states queued without a write of their own), so that each
  // member gets them in one write. `arm` is called with the time a room's hold ends whenever a
  // hold starts; whoever owns the clock then calls release_held.
  void set_hold_timer(std::function<void(Clock::time_point due)> arm) { arm_hold_ = std::move(arm); }
  // Sends what the rooms held whose hold has ended; returns when the next hold ends, if any.
  std::optional<Clock::time_point> release_held(Clock::time_point now = Clock::now());
  // Bounds the joins this node accepts (see Limits::join_rate); unbounded until called.
  void limit_joins(double rate, double burst, TokenBucket::Clock::time_point now) {
    join_budget_.emplace(rate, burst, now);
  }
  // Spends one join of the budget; false when it is used up.
  bool admit_join(TokenBucket::Clock::time_point now) { return !join_budget_ || join_budget_->take(now); }

  // Whether `peer` may join `topic` with this presence key: under the room rules a key held
  // by another member, here or on another node, or left here within the key grace, is taken
  // over only by the same user.
  bool may_join(const Peer& peer, std::string_view topic, const JoinConfig& config,
                Clock::time_point now = Clock::now()) const;
  // How long the account `subject`, voted out of `topic`, is still kept out; none when it may
  // join.
  std::optional<std::chrono::milliseconds> banned_for(std::string_view topic, std::string_view subject,
                                                      Clock::time_point now = Clock::now());
  // Adds the peer to the topic, replacing an earlier membership of the same peer there (its
  // presence leaves), then sends it presence_state when presence is enabled. Under the room
  // rules another member holding the same key is removed (phx_close) first, and other nodes
  // are told to remove theirs.
  void join(Peer& peer, std::string_view topic, const Ref& join_ref, JoinConfig config,
            Clock::time_point now = Clock::now());
  // Removes the membership; a tracked presence leaves. Nothing when not a member. Under the
  // room rules its key stays its user's for the key grace.
  void leave(Peer& peer, std::string_view topic, Clock::time_point now = Clock::now());
  // Sets the member's presence to `meta` (without phx_ref fields), replacing an earlier one.
  // Under the room rules a name another player of the room tracks is made distinct. False
  // when the peer is not a member of the topic.
  bool track(Peer& peer, std::string_view topic, boost::json::object meta);
  // Removes the member's presence, if any. False when the peer is not a member.
  bool untrack(Peer& peer, std::string_view topic);

  struct Sent {
    bool member = false;   // the sender had joined the topic (always true without a sender)
    bool ack = false;      // the sender's join asked for broadcast replies
    bool spoofed = false;  // dropped: it spoke for another player, or broke the table of events
  };
  // Delivers a broadcast to every member but the sender (the sender too if its join said
  // self). Without a sender (the HTTP route) it goes to every member. An empty
  // `payload_json` means the broadcast has no payload. Under the room rules `claim` (what the
  // payload says about its sender, `claim_of`) must hold: a claim of no known event (the
  // default) is dropped as a spoof, and a kick is a vote delivered to its target alone once
  // the room's majority has voted. An addressed claim delivers to its addressee alone,
  // whatever the rules.
  Sent broadcast(const Peer* sender, std::string_view topic, std::string_view event, std::string_view payload_json,
                 const Claim& claim = {}, Clock::time_point now = Clock::now());

  // Sends the broadcast `event` to `peer` alone in every room it is a member of (a notice from the
  // server itself, such as why its connection is about to end).
  void tell(Peer& peer, std::string_view event, std::string_view payload_json);
  // What other nodes sent, for the members here: a broadcast payload for every member (or
  // those holding `addressee` when it is not empty), a presence_diff for the presence-enabled
  // ones, and presence_state once a room's presences from other nodes are in.
  void relay_broadcast(std::string_view topic, std::string_view message_json, std::string_view addressee = {},
                       Clock::time_point now = Clock::now());
  void relay_presence_diff(std::string_view topic, std::string_view diff_json);
  // A kick vote cast on another node, counted when its target is connected here.
  void relay_kick_vote(std::string_view topic, std::string_view voter, std::string_view account,
                       std::string_view target, std::string_view payload_json, Clock::time_point now = Clock::now());
  void send_presence_state_to_all(std::string_view topic);
  // Ends the votes to kick whose window has passed: every member is told they failed.
  void expire_votes(Clock::time_point now = Clock::now());
  // Frees the keys whose grace after their member left has passed.
  void expire_held_keys(Clock::time_point now = Clock::now());
  // A join of `subject` on another node took `key` over: the members here holding it for
  // that user are removed (phx_close).
  void take_over_key(std::string_view topic, std::string_view key, std::string_view subject);
  // The presences of other nodes are in: members that joined before, unchecked against them,
  // and hold a key another user holds there are removed (phx_close).
  void remove_keys_held_elsewhere(std::string_view topic);
  // Every presence tracked here, to announce again to other nodes.
  using PresenceVisitor = std::function<void(std::string_view topic, std::string_view key, std::string_view subject,
                                             std::string_view ref, std::string_view meta_json)>;
  void for_each_presence(const PresenceVisitor& visit) const;

  std::string invent_presence_key() { return ids_.next_key(); }
  const RoomRules& rules() const { return rules_; }
  // The presence key the peer joined the topic with; none when it is not a member.
  const std::string* presence_key(const Peer& peer, std::string_view topic) const;
  bool is_member(const Peer& peer, std::string_view topic) const;
  std::size_t member_count(std::string_view topic) const;
  std::size_t room_count() const { return rooms_.size(); }

 private:
  struct Presence {
    std::string phx_ref;
    boost::json::object meta;  // phx_ref included
    std::string meta_json;     // `meta` serialised, as diffs carry it
  };
  struct Member {
    Peer* peer;
    Ref join_ref;
    JoinConfig config;
    Clock::time_point joined_at;
    std::optional<Presence> presence;
    std::string_view tracked_name() const;
  };
  struct Room {
    std::vector<Member> members;                             // in join order
    std::unordered_map<const Peer*, std::size_t> member_at;  // where each peer is in `members`
    KickTally kicks;
    RoomInterest interest;
    FarStates far_states;                         // not `far`, a macro of the Windows headers
    std::optional<Clock::time_point> held_since;  // something is held for the members
  };
  // A key its member left: only `subject` takes it until `until`.
  struct HeldKey {
    std::string subject;
    Clock::time_point until;
  };
  using TopicKey = std::pair<std::string, std::string>;
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Room* find_room(std::string_view topic);
  const Room* find_room(std::string_view topic) const;
  static Member* find_member(Room& room, const Peer& peer);
  static const Member* find_member(const Room& room, const Peer& peer);
  // Removes (phx_close) every other member of `topic` holding `key` that `holds` accepts.
  template <class Pred>
  void remove_holders(std::string_view topic, std::string_view key, Pred holds);
  void send_presence_state(const Room& room, const Member& to, std::string_view topic);
  void send_presence_diff(Room& room, std::string_view topic, std::string_view diff_json);
  // Whether the room rules let this message through (a kick: counts the vote, delivers it).
  bool allowed(Room& room, std::string_view topic, const Member* sender, std::string_view payload_json,
               const Claim& claim, Clock::time_point now);
  // Whether the room is crowded enough to send states by interest (worked out again when due).
  bool interest_active(Room& room, std::string_view topic, Clock::time_point now);
  // Sends a state by interest: to the members near its player, or, when its far period ran
  // out, into the far states every member hears together. `player` is the sender's presence
  // key when the payload names no id; `echo` the sender when its join asked for its own
  // broadcasts; `state_json` the state as sent (empty: serialised from `state`).
  void send_by_interest(Room& room, std::string_view topic, const boost::json::value& state, std::string_view player,
                        std::string_view state_json, std::string payload, const Peer* sender, Peer* echo,
                        Clock::time_point now);
  // Sends the room's gathered far states now (before anything else reaches its members, so
  // that every member hears the room in order).
  void flush_far_states(Room& room, std::string_view topic);
  // Starts a hold of the room, unless one is under way.
  void hold(Room& room, Clock::time_point now);
  // Ends the room's hold: the far states go out and every member's queued frames are written.
  void release(Room& room, std::string_view topic);
  // The user `key` waits for, when it was left within the key grace.
  const HeldKey* held_key(std::string_view topic, std::string_view key, Clock::time_point now) const;
  // Whether a presence on another node holds this key / tracks this name.
  bool remote_key(std::string_view topic, std::string_view key) const;
  // (`except_key`: one presence key not to look at).
  bool remote_name(std::string_view topic, std::string_view name, std::string_view except_key = {}) const;
  // Gives a tracked `meta` a name no other player of the room tracks (see rules.hpp).
  void bind_name(const Room& room, std::string_view topic, const Member& member, boost::json::object& meta) const;
  // Counts a vote whose target is connected here and tells the whole room where it stands;
  // once the players here and on other nodes agree, delivers the kick to the target alone and
  // ends its membership.
  void count_kick_vote(Room& room, std::string_view topic, std::string_view voter, std::string_view account,
                       std::string_view target, std::string_view payload_json, Clock::time_point now);

  // Tells every member, here and on other nodes, where a vote to kick stands.
  void announce_vote(Room& room, std::string_view topic, const KickTally::Standing& standing, Clock::time_point now);
  // Sends a broadcast payload to the members here (those holding `addressee` when it is not
  // empty), skipping `skip`.
  void deliver(Room& room, std::string_view topic, std::string payload, std::string_view addressee,
               const Peer* skip = nullptr);

  static std::string ban_key(std::string_view topic, std::string_view subject);

  Ids ids_;
  RoomRules rules_;
  // Accounts voted out, by ban_key, until when.
  std::unordered_map<std::string, Clock::time_point> bans_;
  RoomLink* link_ = nullptr;
  std::optional<TokenBucket> join_budget_;
  InterestRules interest_{.threshold = 0};
  std::function<void(Clock::time_point)> arm_hold_;
  std::unordered_map<std::string, Room, StringHash, std::equal_to<>> rooms_;
  std::map<TopicKey, HeldKey> held_keys_;
};

// Builds outgoing frames of one pushed message lazily, once per framing.
class FanOut {
 public:
  FanOut(std::string_view topic, std::string_view event, std::string payload_json)
      : topic_(topic), event_(event), payload_(std::move(payload_json)) {}

  const Frame& frame(Framing framing);

 private:
  std::string_view topic_;
  std::string_view event_;
  std::string payload_;
  Frame v1_;
  Frame v2_;
};

}  // namespace kelto::realtime
