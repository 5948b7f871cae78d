// The rooms heard on the local network: one entry per host address and port, forgotten a few
// seconds after its last announcement, at most kMaxLanRooms (the longest silent goes first),
// so a flood of announcements costs a parse each and never grows the list.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

inline constexpr std::size_t kMaxLanRooms = 32;
inline constexpr std::chrono::seconds kForgetLanRoomAfter{3};

struct LanRoom {
  std::string host;  // as announced: letters, digits, ' ', '.', '_', '-'
  unsigned players = 0;
  std::string room;  // the world its host is in; may be empty
  std::string url;   // the host's backend: http:// and an address on the local network
  std::chrono::steady_clock::time_point heard;
};

class LanRooms {
 public:
  using Clock = std::chrono::steady_clock;

  // Announcements carrying `own_instance` are this launcher's own, and are not listed.
  explicit LanRooms(std::string own_instance) : own_instance_(std::move(own_instance)) {}

  // Takes a datagram from `from`; false when it is not a room to list: not an announcement,
  // our own, or from an address off the local network (whose backend would need https).
  bool hear(std::string_view datagram, const boost::asio::ip::address& from, Clock::time_point now);

  // The rooms heard within kForgetLanRoomAfter, ordered by host name.
  std::vector<LanRoom> rooms(Clock::time_point now) const;

 private:
  const std::string own_instance_;
  mutable std::mutex mutex_;
  std::vector<LanRoom> rooms_;
};

}  // namespace kd
