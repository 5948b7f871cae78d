// Limits of the realtime rooms: every bound a connection or room is held to, in one place,
// below both the settings (which parse them from flags) and the rooms (which keep to them).
// The defaults carry a page (about 13 state messages a second plus chat and presence) with
// ample headroom; the server's flags override them.
#pragma once

#include <chrono>
#include <cstddef>

namespace kelto::realtime {

// What the room rules (realtime/rules.hpp) hold members to.
struct RoomRules {
  bool enabled = true;
  // A connection whose messages were dropped as spoofed this often within the window is
  // closed: enough slack that a page with a bug is not cut off for a few.
  std::size_t spoof_drops = 20;
  std::chrono::milliseconds spoof_window{10000};
  // A vote to kick is open this long from its first vote; a member that joined more recently
  // than `newcomer` does not vote (sockets are cheap: a vote is a member's who stayed).
  std::chrono::milliseconds vote_window{60000};
  std::chrono::milliseconds newcomer{60000};
  // An account voted out of a room may not join it again for this long.
  std::chrono::milliseconds vote_ban{600000};
  // A presence key joined with an account stays that account's this long after its member
  // left, so a page reconnecting finds it free while nobody else may take it in the gap.
  std::chrono::milliseconds key_grace{30000};
};

// When crowded rooms use interest (realtime/interest.hpp).
struct InterestRules {
  // Rooms of more members than this (on every node together) use interest; 0 turns it off.
  std::size_t threshold = 50;
  // A member hears at the full rate the states of this many players nearest it, and only of
  // those within the radius (metres).
  std::size_t near_count = 24;
  double radius = 40;
  // States of the other players reach it this often (per second).
  double far_rate = 1;
  // Who is near whom is worked out again this often.
  std::chrono::milliseconds refresh_period{250};
  // What a crowded room sends by interest is held this long, then leaves together: the far
  // states as one message, each member's frames in one write.
  std::chrono::milliseconds hold_period{10};

  bool enabled() const { return threshold > 0; }
  std::chrono::steady_clock::duration far_period() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / far_rate));
  }
};

struct Limits {
  // Largest inbound WebSocket message; a bigger one closes the connection (1009).
  std::size_t max_frame_bytes = 64 * 1024;
  // Bytes waiting to be written to one connection; past this the reader is too slow and is
  // disconnected rather than buffered without end.
  std::size_t send_queue_bytes = 4 * 1024 * 1024;
  // Channels one connection may have joined at once.
  std::size_t max_channels = 16;
  // Serialised size of one tracked presence record.
  std::size_t max_presence_meta_bytes = 2048;
  // Inbound messages per second per connection (token bucket), and its burst.
  double message_rate = 100;
  double message_burst = 200;
  // A connection that has this many messages dropped by the bucket within one flood window
  // is closed with a reason.
  std::size_t flood_drops = 100;
  std::chrono::milliseconds flood_window{5000};
  // A connection without any inbound frame for this long is dead: closed, presences leave.
  std::chrono::milliseconds idle_timeout{60000};
  // Messages one HTTP broadcast request may carry.
  std::size_t max_http_messages = 100;
  // Presence updates per second per connection, and their burst: each one is a diff to the
  // whole room, so they get a rate far below the message rate.
  double presence_rate = 1;
  double presence_burst = 5;
  // Open WebSocket connections one client group may hold (auth/rate_limiter.hpp).
  std::size_t connections_per_address = 64;
  // HTTP broadcast requests per second per client group, and their burst.
  double http_rate = 20;
  double http_burst = 40;
  RoomRules room_rules;
  // States in crowded rooms: full rate to the nearest players, a low rate to the rest.
  InterestRules interest;
  // Joins this node accepts a second (token bucket across all its connections), and its
  // burst. When a node dies its clients all come back within about a second; past the budget
  // a join is refused and the client retries it by itself, so such a wave is spread out
  // instead of landing on the next node at once.
  double join_rate = 100;
  double join_burst = 100;
};

}  // namespace kelto::realtime
