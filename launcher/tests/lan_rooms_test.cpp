// The list of rooms heard on the network: who gets listed, how a room is kept up to date, and
// that a flood of look-alike announcements neither grows the list nor pushes out the rooms heard
// for longer.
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
  rooms.hear(room_datagram("alice-renamed", 4, 54400), address("169.254.77.1"), kStart + milliseconds(1000));
  auto listed = rooms.rooms(kStart + milliseconds(1000));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].host, "alice-renamed");
  EXPECT_EQ(listed[0].players, 4u);
  EXPECT_EQ(listed[0].url, "http://169.254.77.1:54400");

  EXPECT_EQ(rooms.rooms(kStart + milliseconds(1000) + kForgetLanRoomAfter).size(), 1u);
  EXPECT_TRUE(rooms.rooms(kStart + milliseconds(1001) + kForgetLanRoomAfter).empty());
}

// A second room from an address or an instance already listed is a look-alike; once the first
// has gone silent, the address or instance may list another.
TEST(LanRooms, OneRoomPerSourceAddressAndPerInstance) {
  struct Case {
    const char* what;
    const char* from;
    std::string instance;
    bool listed;
  };
  const Case cases[] = {
      {"another instance from the same address", "169.254.77.1", "00000000000000bb", false},
      {"the same instance from another address", "169.254.77.9", "0123456789abcdef", false},
      {"another instance from another address", "169.254.77.9", "00000000000000bb", true},
  };
  for (const auto& [what, from, instance, listed] : cases) {
    LanRooms rooms{std::string(kOwn)};
    ASSERT_TRUE(rooms.hear(room_datagram("alice"), address("169.254.77.1"), kStart));
    EXPECT_EQ(rooms.hear(room_datagram("look-alike", 1, 54322, instance), address(from), kStart + milliseconds(500)),
              listed)
        << what;
    EXPECT_EQ(rooms.rooms(kStart + milliseconds(500)).size(), listed ? 2u : 1u) << what;
    EXPECT_EQ(rooms.rooms(kStart + milliseconds(500)).back().host, "alice") << what;
    const auto later = kStart + milliseconds(1) + kForgetLanRoomAfter;
    EXPECT_TRUE(rooms.hear(room_datagram("look-alike", 1, 54322, instance), address(from), later)) << what;
  }
}

std::string instance_of(unsigned i) {
  std::string hex = "0000000000000000" + std::to_string(i);
  return hex.substr(hex.size() - 16);
}

// Look-alikes from many addresses of one device, announced ten times a second, while a real
// host announces once a second: the host, heard for longer, keeps its place and is shown.
TEST(LanRooms, AFloodFillsNoMoreThanTheListAndRoomsHeardForLongerStay) {
  LanRooms rooms{std::string(kOwn)};
  auto now = kStart;
  rooms.hear(room_datagram("real-host"), address("192.168.1.20"), now);
  for (unsigned tick = 1; tick <= 100; ++tick) {
    now += milliseconds(100);
    if (tick % 10 == 0) {
      ASSERT_TRUE(rooms.hear(room_datagram("real-host"), address("192.168.1.20"), now));
    }
    for (unsigned i = 0; i < 40; ++i) {
      const std::string from = "169.254.80." + std::to_string(1 + i);
      rooms.hear(room_datagram("real-host", 7, 54322, instance_of(i)), address(from.c_str()), now);
    }
    const auto listed = rooms.rooms(now);
    ASSERT_EQ(listed.size(), kShownLanRooms);
    EXPECT_EQ(listed.back().url, "http://192.168.1.20:54322") << "tick " << tick;
  }
  // The flood holds every place the host left; a newcomer waits for one to fall silent.
  EXPECT_FALSE(rooms.hear(room_datagram("newcomer"), address("192.168.1.30"), now));
}

TEST(LanRooms, ShowsAScreenfulOfTheSteadiestNewestFirst) {
  LanRooms rooms{std::string(kOwn)};
  for (unsigned i = 0; i < kShownLanRooms + 2; ++i) {
    const std::string from = "192.168.1." + std::to_string(10 + i);
    rooms.hear(room_datagram("host-" + std::to_string(i), 1, 54322, instance_of(i)), address(from.c_str()),
               kStart + milliseconds(100 * i));
  }
  const auto listed = rooms.rooms(kStart + milliseconds(1000));
  ASSERT_EQ(listed.size(), kShownLanRooms);
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(listed[i].host, "host-" + std::to_string(kShownLanRooms - 1 - i));
}

}  // namespace
}  // namespace kd
