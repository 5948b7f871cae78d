// Room rules: what a room member may say about itself. Without a game server the backend is
// the only place that knows who is speaking, so it binds a player to its connection. Every
// event a room carries is a row of one table (backend/room_events.json, written into
// rules.cpp by the build): who may send it, the claim its payload makes, and its size.
// - a member's player id is the presence key it joined with; a `player_id` claim must carry
//   that id (`state`, `chat`, `emote`, and `rtc` as `from`), a `player_name` claim the member's
//   tracked name (`friend_req`), and a tracked presence record that id;
// - a member's name is the one its presence record carries: a member event naming a player
//   ("name") must name the sender's tracked name, and no two members of a room track one name
//   (a second one is given the name with a number after it);
// - events the server sends (`vote`, `room_rules`, `banned`, `states`: gathered far states) no
//   member may send;
// - an event not in the table, or larger than its row allows, is dropped as a spoof;
// - the HTTP fallback may not speak for an id or name that a member holds;
// - a presence key held in a room, or left within the key grace, is taken over only by the
//   same user reconnecting;
// - `kick` is one vote: the room hears every vote as `vote` events, and the target hears the
//   kick once a majority of the room has voted, then leaves the room.
// Whatever the rules, an addressed event (`rtc`) goes to its addressee (`to`) alone.
// On by default; a private server among friends may turn them off.
#pragma once

#include "realtime_limits.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::realtime {

// One row of the room's table of events.
struct RoomEvent {
  std::string_view name;
  enum Sender { member, server } sender;
  // What the payload's `field` must hold: the sender's presence key (`player_id`), its
  // tracked name (`player_name`), or another member to vote against (`kick_vote`).
  enum Check { none, player_id, player_name, kick_vote } check;
  std::string_view field;
  std::string_view addressee_field;  // delivered to the member this field names alone ("": all)
  std::size_t max_bytes;             // largest payload a member may send, as JSON
};
std::span<const RoomEvent> room_events();
const RoomEvent* find_room_event(std::string_view name);

// The longest name a page shows, in characters: the join screen's limit.
inline constexpr std::size_t kMaxNameChars = 16;

// What a room message says about its sender.
struct Claim {
  const RoomEvent* event = nullptr;  // none: an event the room does not know
  std::string value;                 // the id, name or vote target ("" when the payload names none)
  // Delivered to the members holding `addressee` as presence key alone (none when empty).
  bool addressed = false;
  std::string addressee;
  // A `state` or `chat` that carries a "name": its text, or none when it is not text.
  bool named = false;
  std::optional<std::string> name;
};
Claim claim_of(std::string_view event, const boost::json::value* payload);

// Votes needed to kick from a room of `members` players (the target included): the room
// page's majority of its other players, never fewer than two.
std::size_t votes_needed(std::size_t members);

// `name` made distinct from those `taken` accepts: itself when free, else the first free one of
// "name 2", "name 3", … cut so that it keeps at most `max_chars` characters.
template <class Taken>
std::string distinct_name(std::string_view name, std::size_t max_chars, Taken taken);
// `text` cut to at most `max_chars` UTF-8 characters.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The votes to kick of one room: a vote against a target opens with its first vote and stays
// open for the rules' window.
class KickTally {
 public:
  using Clock = std::chrono::steady_clock;

  // Where a vote stands after a change.
  struct Standing {
    std::string target;
    std::string starter;  // the player whose vote opened it
    std::size_t votes = 0;
    std::size_t needed = 0;
    Clock::time_point ends;
    enum Result { open, passed, failed } result = open;
  };

  // Records `voter`'s vote (a presence key of `account`) against `target` in a room of
  // `members` players (the target included). None when it changes nothing (the voter, or
  // another key of its account, has voted already). When it completes
  // the majority the vote is over (`passed`). `still_voting` tells whether a voter's key is
  // still in the room: the votes of those who left no longer count.
  template <class StillVoting>
  std::optional<Standing> vote(const RoomRules& rules, std::string_view voter, std::string_view account,
                               std::string_view target, std::size_t members, Clock::time_point now,
                               StillVoting still_voting);
  // Ends the votes whose window has passed, handing each (as `failed`) to `ended`.
  template <class Ended>
  void expire(Clock::time_point now, Ended ended);

 private:
  struct Voter {
    std::string key;
    std::string account;
  };
  struct Poll {
    std::string target;
    std::string starter;
    std::vector<Voter> voters;
    Clock::time_point ends;
  };
  std::vector<Poll> polls_;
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
std::optional<KickTally::Standing> KickTally::vote(const RoomRules& rules, std::string_view voter,
                                                   std::string_view account, std::string_view target,
                                                   std::size_t members, Clock::time_point now,
                                                   StillVoting still_voting) {
  expire(now, [](const Standing&) {});
  auto poll = std::find_if(polls_.begin(), polls_.end(), [&](const Poll& p) { return p.target == target; });
  if (poll == polls_.end()) {
    polls_.push_back(Poll{std::string(target), std::string(voter), {}, now + rules.vote_window});
    poll = std::prev(polls_.end());
  }
  if (std::any_of(poll->voters.begin(), poll->voters.end(),
                  [&](const Voter& v) { return v.key == voter || v.account == account; }))
    return std::nullopt;
  poll->voters.push_back(Voter{std::string(voter), std::string(account)});
  Standing s{poll->target, poll->starter, 0, votes_needed(members), poll->ends, Standing::open};
  s.votes = static_cast<std::size_t>(
      std::count_if(poll->voters.begin(), poll->voters.end(), [&](const Voter& v) { return still_voting(v.key); }));
  if (s.votes >= s.needed) {
    s.result = Standing::passed;
    polls_.erase(poll);
  }
  return s;
}

template <class Taken>
std::string distinct_name(std::string_view name, std::size_t max_chars, Taken taken) {
  if (!taken(name)) return std::string(name);
  for (std::size_t n = 2;; ++n) {
    std::string suffix(1, ' ');
    suffix += std::to_string(n);  // appended: GCC 12's -Wrestrict trips on " " + …
    std::string candidate(first_chars(name, max_chars > suffix.size() ? max_chars - suffix.size() : 0));
    candidate += suffix;
    if (!taken(std::string_view(candidate))) return candidate;
  }
}

template <class Ended>
void KickTally::expire(Clock::time_point now, Ended ended) {
  for (auto it = polls_.begin(); it != polls_.end();) {
    if (now < it->ends) {
      ++it;
      continue;
    }
    Standing s{std::move(it->target), std::move(it->starter), 0, 0, it->ends, Standing::failed};
    it = polls_.erase(it);
    ended(s);
  }
}

}  // namespace kelto::realtime
