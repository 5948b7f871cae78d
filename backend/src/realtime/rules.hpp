// Room rules: what a room member may say about itself. Without a game server the backend is
// the only place that knows who is speaking, so it binds a player to its connection:
// - a member's player id is the presence key it joined with; `state` and `chat` must carry
//   that id, a tracked presence record that id, and `friend_req` the member's tracked name;
// - the HTTP fallback may not speak for an id or name that a member holds;
// - a presence key held in a room is taken over only by the same user reconnecting;
// - `kick` is one vote: the target hears it once a majority of the room has voted.
// On by default; a private server among friends may turn them off.
#pragma once

#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::realtime {

struct RoomRules {
  bool enabled = true;
  // A connection whose messages were dropped as spoofed this often within the window is
  // closed: enough slack that a page with a bug is not cut off for a few.
  std::size_t spoof_drops = 20;
  std::chrono::milliseconds spoof_window{10000};
  // Votes to kick count for this long; a member that joined more recently does not vote.
  std::chrono::milliseconds vote_window{60000};
  std::chrono::milliseconds newcomer{10000};
};

// What a room message says about its sender.
struct Claim {
  enum Kind { none, player_id, player_name, kick_vote } kind = none;
  std::string value;  // the id, name or vote target ("" when the payload names none)
};
Claim claim_of(std::string_view event, const boost::json::value* payload);

// Votes needed to kick from a room of `members` players (the target included): the room
// page's majority of its other players, never fewer than two.
std::size_t votes_needed(std::size_t members);

// The kick votes of one room.
class KickTally {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a vote and returns true when it completes the majority against `target` (its
  // votes are then spent). `still_voting` tells whether a voter's key is still in the room.
  template <class StillVoting>
  bool vote(const RoomRules& rules, std::string_view voter, std::string_view target, std::size_t members,
            Clock::time_point now, StillVoting still_voting);

 private:
  struct Vote {
    std::string voter;
    std::string target;
    Clock::time_point at;
  };
  std::vector<Vote> votes_;
};

// Counts events in windows that open at the first event after the last one closed; true
// once `limit` events fall in one window.
class DropWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DropWindow(Clock::time_point now) : start_(now) {}
  bool add(std::size_t limit, std::chrono::milliseconds window, Clock::time_point now);

 private:
  std::size_t count_ = 0;
  Clock::time_point start_;
};

template <class StillVoting>
bool KickTally::vote(const RoomRules& rules, std::string_view voter, std::string_view target, std::size_t members,
                     Clock::time_point now, StillVoting still_voting) {
  std::erase_if(votes_, [&](const Vote& v) { return now - v.at > rules.vote_window; });
  for (const Vote& v : votes_)
    if (v.voter == voter && v.target == target) return false;
  votes_.push_back(Vote{std::string(voter), std::string(target), now});
  std::size_t count = 0;
  for (const Vote& v : votes_)
    if (v.target == target && still_voting(v.voter)) ++count;
  if (count < votes_needed(members)) return false;
  std::erase_if(votes_, [&](const Vote& v) { return v.target == target; });
  return true;
}

}  // namespace kelto::realtime
