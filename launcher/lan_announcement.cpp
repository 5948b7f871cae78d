/*
 * Writes and reads the small text datagram that describes a shared room. Reading checks the first
 * line, takes the six fields off the front in their fixed order, and only then judges the values,
 * so one wrong byte refuses the whole datagram. Writing checks nothing: its caller must supply
 * values the reader accepts, and announced_host_name turns a computer's name into such a value.
 */
#include "lan_announcement.hpp"

#include <algorithm>
#include <charconv>

namespace kd {
namespace {

constexpr std::string_view kMagic = "kelto-dovi room 1";
constexpr std::size_t kMaxVersionChars = 16;
constexpr std::size_t kMaxRoomChars = 32;
constexpr std::size_t kInstanceChars = 16;
constexpr unsigned kMaxPlayers = 999;

// Plain ranges rather than the <cctype> functions, which depend on the locale and must not be
// given negative chars.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }
bool is_host_char(char c) {
  return is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == ' ' || c == '.' || c == '_' || c == '-';
}
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  return std::all_of(text.begin(), text.end(), pred);
}

// Takes "<key> <value>\n" off the front of `rest`; the value, or nullopt.
std::optional<std::string_view> take_line(std::string_view& rest, std::string_view key) {
  const auto end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, end);
  // For the key "port", "ports 5" fails on the character after the key and "port" alone is too
  // short, while "room " gives an empty value. `rest` moves on only when the line matches.
  if (!line.starts_with(key) || line.size() < key.size() + 1 || line[key.size()] != ' ') return std::nullopt;
  rest.remove_prefix(end + 1);
  return line.substr(key.size() + 1);
}

// A decimal number without sign, leading zeros or anything after it, at most `max`.
std::optional<unsigned> take_number(std::string_view text, unsigned max) {
  // Five digits at most cannot overflow, so the result of from_chars needs no check. "0" passes
  // and "007" does not; "70000" gets through here and is refused by `max` when that is 65535.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0') || !all_of(text, is_digit)) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string format_announcement(const Announcement& a) {
  // With each field at its longest this comes to 176 bytes, within kMaxAnnouncementBytes. A longer
  // limit for a field must keep the sum below that cap.
  return std::string(kMagic) + "\nversion " + a.version + "\nhost " + a.host + "\nplayers " +
         std::to_string(a.players) + "\nport " + std::to_string(a.port) + "\nroom " + a.room + "\ninstance " +
         a.instance + "\n";
}

std::optional<Announcement> parse_announcement(std::string_view datagram) {
  // The newline must follow directly, or "kelto-dovi room 12" would pass as format 1. substr at
  // the very end gives an empty view, so a datagram of the magic alone is refused too.
  if (datagram.size() > kMaxAnnouncementBytes || !datagram.starts_with(kMagic) ||
      datagram.substr(kMagic.size(), 1) != "\n") {
    return std::nullopt;
  }
  std::string_view rest = datagram.substr(kMagic.size() + 1);
  const auto version = take_line(rest, "version");
  const auto host = take_line(rest, "host");
  const auto players = take_line(rest, "players");
  const auto port = take_line(rest, "port");
  const auto room = take_line(rest, "room");
  const auto instance = take_line(rest, "instance");
  if (!version || !host || !players || !port || !room || !instance || !rest.empty()) return std::nullopt;

  const bool version_ok = !version->empty() && version->size() <= kMaxVersionChars &&
                          all_of(*version, [](char c) { return is_digit(c) || c == '.'; });
  // A name shown to players: no blank at either end, so two names cannot look alike by spacing.
  const bool host_ok = !host->empty() && host->size() <= kMaxHostNameChars && all_of(*host, is_host_char) &&
                       host->front() != ' ' && host->back() != ' ';
  const bool room_ok =
      room->size() <= kMaxRoomChars && all_of(*room, [](char c) { return is_lower_alnum(c) || c == '-'; });
  const bool instance_ok = instance->size() == kInstanceChars && all_of(*instance, is_hex);
  const auto player_count = take_number(*players, kMaxPlayers);
  const auto port_number = take_number(*port, 65535);
  if (!version_ok || !host_ok || !room_ok || !instance_ok || !player_count || !port_number || *port_number == 0) {
    return std::nullopt;
  }
  return Announcement{std::string(*version), std::string(*host),
                      *player_count,         static_cast<unsigned short>(*port_number),
                      std::string(*room),    std::string(*instance)};
}

std::string announced_host_name(std::string_view name) {
  // Cuts by bytes, then replaces byte by byte: "Zoë PC" in UTF-8 becomes "Zo---PC", two dashes for
  // the two bytes of "ë" and one for the space. Replacing spaces also keeps blanks off both ends.
  std::string out(name.substr(0, kMaxHostNameChars));
  std::replace_if(
      out.begin(), out.end(), [](char c) { return !is_host_char(c) || c == ' '; }, '-');
  return out.empty() ? "Kelto Dovi host" : out;
}

}  // namespace kd
