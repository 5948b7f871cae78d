// The rooms heard on the local network. Anything on the network may announce, so the list is
// built to stay useful under a flood of look-alikes: one entry per source address and one per
// launcher instance (a second room from either is a look-alike and is not listed while the
// first is heard), at most kMaxLanRooms entries, and when the list is full the rooms heard
// steadily for longer keep their places and newcomers wait. A room is forgotten a few seconds
// after its last announcement. A flood costs a parse each and never grows the list.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

inline constexpr std::size_t kMaxLanRooms = 32;
// What the page shows at once: a screenful of buttons.
inline constexpr std::size_t kShownLanRooms = 8;
inline constexpr std::chrono::seconds kForgetLanRoomAfter{3};

struct LanRoom {
  std::string host;  // as announced: letters, digits, ' ', '.', '_', '-'
  unsigned players = 0;
  std::string room;  // the world its host is in; may be empty
  std::string url;   // the host's backend: http:// and an address on the local network
  boost::asio::ip::address from;
  std::string instance;
  std::chrono::steady_clock::time_point since;  // first heard, in this unbroken run of announcements
  std::chrono::steady_clock::time_point heard;  // last heard
};

class LanRooms {
 public:
  using Clock = std::chrono::steady_clock;

  // Announcements carrying `own_instance` are this launcher's own, and are not listed.
  explicit LanRooms(std::string own_instance) : own_instance_(std::move(own_instance)) {}

  // Takes a datagram from `from`; false when it is not a room to list: not an announcement,
  // our own, from an address off the local network (whose backend would need https), a
  // look-alike of a room already listed, or a newcomer to a full list.
  bool hear(std::string_view datagram, const boost::asio::ip::address& from, Clock::time_point now);

  // Of the rooms heard within kForgetLanRoomAfter, the kShownLanRooms heard steadily for
  // longest, the newest of them first (whoever just started sharing is on top).
  std::vector<LanRoom> rooms(Clock::time_point now) const;

 private:
  const std::string own_instance_;
  mutable std::mutex mutex_;
  std::vector<LanRoom> rooms_;
};

}  // namespace kd
