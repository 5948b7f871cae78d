/*
 * Keeps the rooms announced on the local network and hands out a short, ordered selection. hear()
 * vets a datagram before taking the mutex, then drops stale entries and refreshes or adds one;
 * rooms() copies the live entries under the same mutex and sorts its copy after releasing it. No
 * address or instance appears in two entries.
 */
#include "lan_rooms.hpp"

#include "lan_announcement.hpp"
#include "network_address.hpp"

#include <algorithm>

namespace kd {

bool LanRooms::hear(std::string_view datagram, const boost::asio::ip::address& from, Clock::time_point now) {
  const auto announcement = parse_announcement(datagram);
  if (!announcement || announcement->instance == own_instance_ || !is_local_network_address(from)) return false;
  // A link-local IPv6 host needs a zone, which a page cannot name.
  if (from.is_v6() && from.to_v6().scope_id() != 0) return false;

  const std::lock_guard lock(mutex_);
  // Purging comes first, so a stale entry neither fills a place nor blocks its address for a new
  // instance.
  std::erase_if(rooms_, [&](const LanRoom& r) { return now - r.heard > kForgetLanRoomAfter; });
  auto room = std::find_if(rooms_.begin(), rooms_.end(),
                           [&](const LanRoom& r) { return r.from == from || r.instance == announcement->instance; });
  // A match on one of the two alone is refused until the older entry expires.
  if (room != rooms_.end() && (room->from != from || room->instance != announcement->instance)) return false;
  if (room == rooms_.end()) {
    if (rooms_.size() == kMaxLanRooms) return false;
    room = rooms_.insert(rooms_.end(), LanRoom{});
    room->from = from;
    room->instance = announcement->instance;
    // Set only on insertion, so later announcements don't change the room's rank.
    room->since = now;
  }
  room->url = "http://";
  if (from.is_v6()) room->url += '[';
  room->url += from.to_string();
  if (from.is_v6()) room->url += ']';
  room->url += ':' + std::to_string(announcement->port);
  room->host = announcement->host;
  room->players = announcement->players;
  room->room = announcement->room;
  room->heard = now;
  return true;
}

std::vector<LanRoom> LanRooms::rooms(Clock::time_point now) const {
  std::vector<LanRoom> out;
  {
    const std::lock_guard lock(mutex_);
    // Filtered again because expired entries stay until the next accepted datagram.
    std::copy_if(rooms_.begin(), rooms_.end(), std::back_inserter(out),
                 [&](const LanRoom& r) { return now - r.heard <= kForgetLanRoomAfter; });
  }
  // The screenful goes to the rooms heard for longest, then shows the newest of them first.
  std::sort(out.begin(), out.end(),
            [](const LanRoom& a, const LanRoom& b) { return a.since != b.since ? a.since < b.since : a.url < b.url; });
  // With rooms first heard at 10, 20 and 30 and space for two, 30 is dropped and the result is 20,
  // 10.
  if (out.size() > kShownLanRooms) out.resize(kShownLanRooms);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kd
