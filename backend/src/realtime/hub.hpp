// The rooms: which connections have joined which topic, with what configuration, and the
// presence each of them tracks there. Broadcasts and presence diffs fan out from here; each
// outgoing message is serialised once per framing and the same buffer goes to every member.
// Not thread-safe: it lives on the realtime thread.
#pragma once

#include "realtime/ids.hpp"
#include "realtime/message.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelto::realtime {

// One connection, as the rooms see it.
class Peer {
 public:
  virtual Framing framing() const = 0;
  // Queues a frame; never re-enters the hub.
  virtual void send(Frame frame) = 0;

 protected:
  ~Peer() = default;
};

struct JoinConfig {
  bool self = false;              // broadcasts come back to the sender too
  bool ack = false;               // broadcasts are answered with a reply
  bool presence_enabled = false;  // this member receives presence_state and presence_diff
  std::string presence_key;       // never empty: a key is invented when the join gave none
};

class Hub {
 public:
  explicit Hub(std::uint64_t ref_seed) : ids_(ref_seed) {}

  // Adds the peer to the topic, replacing an earlier membership of the same peer there (its
  // presence leaves), then sends it presence_state when presence is enabled.
  void join(Peer& peer, std::string_view topic, const Ref& join_ref, JoinConfig config);
  // Removes the membership; a tracked presence leaves. Nothing when not a member.
  void leave(Peer& peer, std::string_view topic);
  // Sets the member's presence to `meta` (without phx_ref fields), replacing an earlier one.
  // False when the peer is not a member of the topic.
  bool track(Peer& peer, std::string_view topic, boost::json::object meta);
  // Removes the member's presence, if any. False when the peer is not a member.
  bool untrack(Peer& peer, std::string_view topic);

  struct Sent {
    bool member = false;  // the sender had joined the topic (always true without a sender)
    bool ack = false;     // the sender's join asked for broadcast replies
  };
  // Delivers a broadcast to every member but the sender (the sender too if its join said
  // self). Without a sender (the HTTP route) it goes to every member. An empty
  // `payload_json` means the broadcast has no payload.
  Sent broadcast(const Peer* sender, std::string_view topic, std::string_view event, std::string_view payload_json);

  std::string invent_presence_key() { return ids_.next_key(); }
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
    std::optional<Presence> presence;
  };
  struct Room {
    std::vector<Member> members;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Room* find_room(std::string_view topic);
  const Room* find_room(std::string_view topic) const;
  static Member* find_member(Room& room, const Peer& peer);
  void send_presence_state(const Room& room, const Member& to, std::string_view topic);
  void send_presence_diff(const Room& room, std::string_view topic, std::string_view diff_json);

  Ids ids_;
  std::unordered_map<std::string, Room, StringHash, std::equal_to<>> rooms_;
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
