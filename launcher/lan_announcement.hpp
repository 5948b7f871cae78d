// The datagram a launcher sharing its room sends to the local network once a second, and the
// strict reader of what arrives there. Anything on the network may send to the group, so the
// reader takes nothing it does not fully understand.
//
//   kelto-dovi room 1\n         product and format version
//   version 0.1.0\n             the launcher's version: digits and dots, 1 to 16
//   host alice-laptop\n         the host's name: letters, digits, ' ', '.', '_', '-', 1 to 40
//   players 3\n                 players in the room: 0 to 999, no leading zeros
//   port 54322\n                the port its backend serves the network on: 1 to 65535
//   room lobby-1\n              the room its player is in: a-z, 0-9, '-', up to 32 (may be empty)
//   instance 0123456789abcdef\n  16 lowercase hex digits, new each run (a launcher ignores its own)
//
// Lines in this order, each once, ending in \n, nothing after; at most kMaxAnnouncementBytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd {

inline constexpr std::size_t kMaxAnnouncementBytes = 256;
inline constexpr std::size_t kMaxHostNameChars = 40;

struct Announcement {
  std::string version;
  std::string host;
  unsigned players = 0;
  unsigned short port = 0;
  std::string room;
  std::string instance;
};

std::string format_announcement(const Announcement& announcement);

// The announcement, or nullopt for anything that is not exactly one.
std::optional<Announcement> parse_announcement(std::string_view datagram);

// `name` (this computer's host name) as an announcement may carry it: other characters become
// '-', cut to kMaxHostNameChars; "Kelto Dovi host" when nothing is left.
std::string announced_host_name(std::string_view name);

}  // namespace kd
