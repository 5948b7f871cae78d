// The list of rooms heard on the network: who gets listed, how a room is kept up to date, and
// that a flood of announcements keeps the list at its cap with the freshest rooms.
#include "lan_rooms.hpp"
#include "lan_announcement.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

using Clock = LanRooms::Clock;
using std::chrono::milliseconds;

constexpr std::string_view kOwn = "00000000000000aa";
const Clock::time_point kStart{};

std::string room_datagram(std::string host, unsigned players = 1, unsigned short port = 54322,
                          std::string instance = "0123456789abcdef") {
  return format_announcement({"0.1.0", std::move(host), players, port, "lobby-1", std::move(instance)});
}

boost::asio::ip::address address(const char* text) { return boost::asio::ip::make_address(text); }

TEST(LanRooms, ListsRoomsFromTheLocalNetworkOnly) {
  struct Case {
    const char* from;
    std::string datagram;
    bool listed;
  };
  const Case cases[] = {
      {"169.254.77.1", room_datagram("alice"), true},
      {"192.168.1.20", room_datagram("alice"), true},
      {"10.1.2.3", room_datagram("alice"), true},
      {"8.8.8.8", room_datagram("alice"), false},    // its backend would need https
      {"127.0.0.1", room_datagram("alice"), false},  // this computer is no room on the network
      {"fe80::1", room_datagram("alice"), true},     // no zone: the address as it stands
      {"169.254.77.1", room_datagram("me", 1, 54322, std::string(kOwn)), false},  // our own
      {"169.254.77.1", "kelto-dovi room 1\nhost alice\n", false},
  };
  for (const auto& [from, datagram, listed] : cases) {
    LanRooms rooms{std::string(kOwn)};
    EXPECT_EQ(rooms.hear(datagram, address(from), kStart), listed) << from << " " << datagram;
    EXPECT_EQ(rooms.rooms(kStart).size(), listed ? 1u : 0u) << from;
  }
}

TEST(LanRooms, OneEntryPerHostKeptUpToDateAndForgottenWhenSilent) {
  LanRooms rooms{std::string(kOwn)};
  rooms.hear(room_datagram("alice", 1), address("169.254.77.1"), kStart);
  rooms.hear(room_datagram("alice-renamed", 4), address("169.254.77.1"), kStart + milliseconds(1000));
  rooms.hear(room_datagram("bob", 2, 54400), address("169.254.77.1"), kStart + milliseconds(1000));
  auto listed = rooms.rooms(kStart + milliseconds(1000));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].host, "alice-renamed");
  EXPECT_EQ(listed[0].players, 4u);
  EXPECT_EQ(listed[0].url, "http://169.254.77.1:54322");
  EXPECT_EQ(listed[1].url, "http://169.254.77.1:54400");

  EXPECT_EQ(rooms.rooms(kStart + milliseconds(1000) + kForgetLanRoomAfter).size(), 2u);
  EXPECT_TRUE(rooms.rooms(kStart + milliseconds(1001) + kForgetLanRoomAfter).empty());
}

TEST(LanRooms, AFloodKeepsTheCapAndTheMostRecentlyHeard) {
  LanRooms rooms{std::string(kOwn)};
  auto now = kStart;
  for (unsigned i = 0; i < 1000; ++i) {
    now += milliseconds(1);
    rooms.hear(room_datagram("forged-" + std::to_string(i), i % 1000, static_cast<unsigned short>(1 + i)),
               address("169.254.77.2"), now);
  }
  const auto listed = rooms.rooms(now);
  ASSERT_EQ(listed.size(), kMaxLanRooms);
  for (const LanRoom& room : listed) {
    EXPECT_GE(std::stoul(room.host.substr(7)), 1000 - kMaxLanRooms) << room.host;
  }
}

}  // namespace
}  // namespace kd
