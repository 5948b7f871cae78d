// The room announcement: what a launcher sends reads back the same, and the reader refuses
// every datagram that is not exactly one announcement.
#include "lan_announcement.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

const Announcement kRoom{"0.1.0", "alice-laptop", 3, 54322, "lobby-1", "0123456789abcdef"};
// The same values as kRoom, written out by hand in the one line order the reader accepts; the
// refusal cases are mostly small edits of this text.
const std::string kWire =
    "kelto-dovi room 1\nversion 0.1.0\nhost alice-laptop\nplayers 3\nport 54322\nroom lobby-1\n"
    "instance 0123456789abcdef\n";

// Edits the first occurrence of `from` in a copy of kWire. `from` must occur there: otherwise find
// returns npos and replace throws std::out_of_range.
std::string replaced(std::string_view from, std::string_view to) {
  std::string out = kWire;
  out.replace(out.find(from), from.size(), to);
  return out;
}

// Both directions are checked against literal values, so a mistake shared by the formatter and the
// reader cannot cancel itself out.
TEST(LanAnnouncement, FormatsAndReadsBack) {
  EXPECT_EQ(format_announcement(kRoom), kWire);
  const auto read = parse_announcement(kWire);
  // Stops the test here on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.1.0");
  EXPECT_EQ(read->host, "alice-laptop");
  EXPECT_EQ(read->players, 3u);
  EXPECT_EQ(read->port, 54322);
  EXPECT_EQ(read->room, "lobby-1");
  EXPECT_EQ(read->instance, "0123456789abcdef");

  // Values at the edge of what is accepted: an empty room, 0 and 999 players, port 65535, a host
  // of 40 characters. The refusals below hold the other side, such as 1000 players, port 65536 and
  // 41 characters.
  for (const std::string& fine :
       {replaced("room lobby-1", "room "), replaced("players 3", "players 0"), replaced("players 3", "players 999"),
        replaced("port 54322", "port 65535"), replaced("host alice-laptop", "host Alice PC.home_1"),
        replaced("host alice-laptop", "host " + std::string(40, 'h'))}) {
    EXPECT_TRUE(parse_announcement(fine)) << fine;
  }
}

TEST(LanAnnouncement, RefusesHostileDatagrams) {
  struct Case {
    const char* what;
    std::string datagram;
  };
  // Most cases change one thing in a valid announcement, so that a refusal can be put down to that
  // change. The control-byte case passes its length, 11, because a plain literal would end at the
  // embedded null.
  const Case cases[] = {
      {"empty", ""},
      {"another product", replaced("kelto-dovi room 1", "kelto-dovi room 2")},
      {"magic only", "kelto-dovi room 1\n"},
      {"last newline missing", kWire.substr(0, kWire.size() - 1)},
      {"bytes after the end", kWire + "x"},
      {"second announcement after", kWire + kWire},
      {"over the size cap", kWire + std::string(kMaxAnnouncementBytes, '\n')},
      {"CR line ends", replaced("version 0.1.0\n", "version 0.1.0\r\n")},
      {"lines swapped", replaced("players 3\nport 54322", "port 54322\nplayers 3")},
      {"line missing", replaced("room lobby-1\n", "")},
      {"line twice", replaced("players 3\n", "players 3\nplayers 3\n")},
      {"key without blank", replaced("players 3", "players3")},
      {"key in capitals", replaced("players 3", "PLAYERS 3")},
      {"version empty", replaced("version 0.1.0", "version ")},
      {"version letters", replaced("version 0.1.0", "version 0.1.0-beta")},
      {"version too long", replaced("version 0.1.0", "version " + std::string(17, '1'))},
      {"host empty", replaced("host alice-laptop", "host ")},
      {"host markup", replaced("host alice-laptop", "host <img src=x onerror=alert(1)>")},
      {"host quote", replaced("host alice-laptop", "host al\"ice")},
      {"host too long", replaced("host alice-laptop", "host " + std::string(41, 'h'))},
      {"host leading blank", replaced("host alice-laptop", "host  alice")},
      {"host control byte", replaced("host alice-laptop", std::string("host al\0ice", 11))},
      {"host non-ASCII", replaced("host alice-laptop", "host \xc3\xa9lise")},
      {"players negative", replaced("players 3", "players -1")},
      {"players over cap", replaced("players 3", "players 1000")},
      {"players leading zero", replaced("players 3", "players 03")},
      {"players huge", replaced("players 3", "players 99999999999999999999")},
      {"players plus", replaced("players 3", "players +3")},
      {"players blank after", replaced("players 3", "players 3 ")},
      {"port zero", replaced("port 54322", "port 0")},
      {"port too big", replaced("port 54322", "port 65536")},
      {"port hex", replaced("port 54322", "port 0xd432")},
      {"room capitals", replaced("room lobby-1", "room Lobby-1")},
      {"room too long", replaced("room lobby-1", "room " + std::string(33, 'r'))},
      {"room path", replaced("room lobby-1", "room ../x")},
      {"instance short", replaced("0123456789abcdef", "0123456789abcde")},
      {"instance capitals", replaced("0123456789abcdef", "0123456789ABCDEF")},
  };
  // The label is printed on failure, as some datagrams are empty or hold control bytes.
  for (const auto& [what, datagram] : cases) EXPECT_FALSE(parse_announcement(datagram)) << what;
}

TEST(LanAnnouncement, HostNameIsMadeSafeToAnnounce) {
  EXPECT_EQ(announced_host_name("alice-laptop"), "alice-laptop");
  // The apostrophe and the blank each become a hyphen, although the reader itself accepts blanks
  // in a host.
  EXPECT_EQ(announced_host_name("Alice's PC"), "Alice-s-PC");
  // Cut to 40, the longest host the reader takes.
  EXPECT_EQ(announced_host_name(std::string(60, 'a')), std::string(40, 'a'));
  // An empty host would be refused by the reader, so a fixed name stands in.
  EXPECT_EQ(announced_host_name(""), "Kelto Dovi host");
  // Non-ASCII bytes, markup and a newline in one name: the exact replacement is left open, and
  // only the outcome counts, that the announcement reads back. The other values are the lowest
  // accepted: no players, port 1, an empty room.
  EXPECT_TRUE(parse_announcement(
      format_announcement({"0.1.0", announced_host_name("\xc3\xa9<b>\n"), 0, 1, "", "0123456789abcdef"})));
}

}  // namespace
}  // namespace kd
