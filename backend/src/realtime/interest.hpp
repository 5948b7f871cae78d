// Interest in crowded rooms. Every member's `state` (about 12.5 a second) going to every other
// member costs n² deliveries, so in a room of more members than a threshold a member hears
// the states of the few players nearest it at the full rate and everyone else's at a low rate,
// enough to keep far players on its minimap and in its room. Positions come from the states
// themselves (`pos` in the payload), so every node of a cluster, which hears every state of
// the room, decides alike. A state without a usable position is far from everyone: it still
// reaches everyone at the low rate. Other events never pass through here.
// The low-rate states are most of a crowded room's deliveries, so they are gathered for a few
// milliseconds and reach every member together, as one `states` message (FarStates).
#pragma once

#include "realtime_limits.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelto::realtime {

class Peer;

struct Position {
  double x = 0, y = 0, z = 0;
};

// Farther than this from the origin on any axis (metres) a position is no place in a room.
inline constexpr double kMaxCoordinate = 10000;

// The position a `state` payload carries in `pos` ({"x","y","z"} numbers); none when it is
// missing, not numbers or absurd.
std::optional<Position> position_of(const boost::json::value& payload);

// The interest of one room on this node.
class RoomInterest {
 public:
  using Clock = std::chrono::steady_clock;

  // A member here, and the player it is (its presence key).
  struct Listener {
    Peer* peer;
    std::string_view player;
  };

  // Whether the size and the near sets are due to be worked out again.
  bool due(const InterestRules& rules, Clock::time_point now) const;
  // Works out whether the room (`room_size` members on every node) is above the threshold and,
  // if so, who hears whom at the full rate.
  void refresh(const InterestRules& rules, const std::vector<Listener>& listeners, std::size_t room_size,
               Clock::time_point now);
  bool active() const { return active_; }
  // A member left: it hears nothing more from here.
  void forget(const Peer* peer);

  // Who hears a state of `player` at `pos` (none: far from everyone).
  struct Audience {
    bool everyone = true;                        // the player's far period ran out: it starts again
    const std::vector<Peer*>* nearby = nullptr;  // otherwise: the members near the player, if any
  };
  Audience heard(const InterestRules& rules, std::string_view player, std::optional<Position> pos,
                 Clock::time_point now);

 private:
  struct Player {
    std::optional<Position> pos;
    Clock::time_point heard_at;
    std::optional<Clock::time_point> far_sent_at;
    std::vector<Peer*> hearers;  // members here that hear it at the full rate
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  bool active_ = false;
  std::optional<Clock::time_point> refreshed_at_;
  std::unordered_map<std::string, Player, StringHash, std::equal_to<>> players_;
};

// The states of one room due to every member at the far rate, gathered until they go out as
// one message whose frame every member shares ({"states":[state, …]}). Only a member that
// sent one of them, and must not hear its own, gets a copy without it.
class FarStates {
 public:
  bool empty() const { return entries_.empty(); }
  bool holds(std::string_view player) const;
  // Adds a state (JSON text) of `player`; `skip` is a member that must not hear it, if any.
  void add(std::string_view player, std::string_view state_json, const Peer* skip);
  bool skips(const Peer* member) const;
  // The message's payload for `member`: every state it may hear; empty when there is none.
  std::string payload_for(const Peer* member) const;
  void clear();

 private:
  struct Entry {
    std::string player;
    std::size_t begin, end;  // in text_
    const Peer* skip;
  };
  std::string text_;  // the states, one after another
  std::vector<Entry> entries_;
};

}  // namespace kelto::realtime
