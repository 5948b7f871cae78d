// Sharing the room this launcher hosts with the local network, and hearing the rooms others
// share. Every launcher listens on the multicast group; while sharing, it also opens its
// backend to the network and announces the room there once a second. The sockets run on a
// thread of their own, so a flood of datagrams never holds up the site or the backend.
#pragma once

#include "lan_announcement.hpp"
#include "lan_rooms.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kd {

// Organisation-local scope: routers of a home or office network keep it inside.
inline constexpr std::string_view kLanGroup = "239.255.77.77";
inline constexpr unsigned short kLanGroupPort = 54320;
inline constexpr unsigned short kLanBackendPort = 54322;

// What sharing needs of the backend this launcher carries.
struct SharedBackend {
  std::function<std::optional<unsigned short>()> open;  // serve the network; the port
  std::function<void()> close;                          // stop, ending the guests' connections
  std::function<std::size_t()> players;
  // Removes a guest (by the account the room knows) for good; false when it is no guest.
  std::function<bool(const std::string& account)> remove_guest;
};

class LanSharing {
 public:
  // Without `backend` (the page uses another server) the launcher lists rooms but shares none.
  LanSharing(std::optional<SharedBackend> backend, std::string host_name, std::string version);
  ~LanSharing();
  LanSharing(const LanSharing&) = delete;
  LanSharing& operator=(const LanSharing&) = delete;

  bool can_share() const { return backend_.has_value(); }
  bool sharing() const;
  // Opens the backend to the network (or keeps it open) and announces `room`; false when the
  // launcher has no backend to share or no port could be opened.
  bool share(std::string room);
  void stop_sharing();
  // Removes and bans a guest of the shared room; false when sharing is off or it is no guest.
  bool remove_guest(const std::string& account);
  std::vector<LanRoom> rooms() const { return rooms_.rooms(LanRooms::Clock::now()); }

 private:
  void listen();
  void receive();
  void announce();

  const std::optional<SharedBackend> backend_;
  const std::string host_name_;
  const std::string version_;
  const std::string instance_;
  LanRooms rooms_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket listener_;
  boost::asio::ip::udp::socket sender_;
  boost::asio::steady_timer announce_timer_;
  boost::asio::steady_timer listen_retry_;
  std::array<char, kMaxAnnouncementBytes + 1> buffer_{};  // one byte over: a longer datagram is refused
  boost::asio::ip::udp::endpoint from_;

  mutable std::mutex mutex_;
  std::optional<unsigned short> shared_port_;  // set while sharing
  std::string room_;

  std::thread thread_;
};

}  // namespace kd
