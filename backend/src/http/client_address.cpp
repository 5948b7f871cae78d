// See client_address.hpp.
#include "http/client_address.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace kelto {
namespace ip = boost::asio::ip;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// IPv4 clients of a dual-stack socket show up as ::ffff:a.b.c.d; compare them as IPv4.
ip::address plain(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// Uses the overload that reports through ec, so bad or empty text gives nullopt instead of an
// exception. No name is looked up. Results go through plain(), which keeps configured ranges and
// header hops in the same form.
std::optional<ip::address> parse_address(std::string_view text) {
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return plain(a);
}

// One X-Forwarded-For entry: an address, possibly with a port ("1.2.3.4:5", "[::1]:5").
std::optional<ip::address> parse_node(std::string_view node) {
  node = trim(node);
  if (node.size() >= 2 && node.front() == '"' && node.back() == '"') node = node.substr(1, node.size() - 2);
  // In "[::1]:5" the bracket closes at index 4, so three characters, "::1", are parsed. Whatever
  // follows the bracket is ignored, the port included.
  if (node.starts_with('[')) {
    auto close = node.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return parse_address(node.substr(1, close - 1));
  }
  if (auto colon = node.find(':');
      colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos)
    node = node.substr(0, colon);  // IPv4 with a port; more colons: a bare IPv6 address
  return parse_address(node);
}

// The hops a header lists, left (the original client) to right; nullopt marks an entry that
// is not an address ("unknown", an obfuscated name).
using Chain = std::vector<std::optional<ip::address>>;

// An empty header gives an empty chain. An empty entry between two commas becomes nullopt and
// keeps its place, so it can stop the walk in client_address().
Chain x_forwarded_for_chain(std::string_view header) {
  Chain chain;
  while (!header.empty()) {
    auto comma = header.find(',');
    chain.push_back(parse_node(header.substr(0, comma)));
    // Has to come before the remove_prefix below: npos + 1 wraps to 0, and the loop would never
    // advance.
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return chain;
}

// Parameter names of Forwarded are case-insensitive.
bool is_for_pair(std::string_view pair) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "For=" and "for=" both
  // match. The size test keeps the four index reads in bounds and demands at least one character
  // of value.
  return pair.size() > 4 && (pair[0] | 0x20) == 'f' && (pair[1] | 0x20) == 'o' && (pair[2] | 0x20) == 'r' &&
         pair[3] == '=';
}

Chain forwarded_chain(std::string_view header) {
  Chain chain;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    std::optional<ip::address> hop;
    while (!element.empty()) {
      auto semi = element.find(';');
      std::string_view pair = trim(element.substr(0, semi));
      // Drops the four characters of "for=". If an element repeats the parameter, the last one
      // counts.
      if (is_for_pair(pair)) hop = parse_node(pair.substr(4));
      if (semi == std::string_view::npos) break;
      element.remove_prefix(semi + 1);
    }
    // Pushed even when the element had no "for", as nullopt, so that a proxy which hid its client
    // is not silently skipped over.
    chain.push_back(hop);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return chain;
}

bool is_trusted(const ip::address& a, const std::vector<AddressRange>& trusted) {
  for (const auto& r : trusted)
    if (r.contains(a)) return true;
  return false;
}

}  // namespace

// Expects base in its plain form and prefix no larger than 32 for IPv4 or 128 for IPv6, as
// parse_address_ranges() leaves them; the loop below does not check its index against the array.
bool AddressRange::contains(const ip::address& a) const {
  ip::address candidate = plain(a);
  if (candidate.is_v4() != base.is_v4()) return false;
  auto bytes_of = [](const ip::address& x) {
    std::array<unsigned char, 16> out{};
    if (x.is_v4()) {
      auto b = x.to_v4().to_bytes();
      std::copy(b.begin(), b.end(), out.begin());
    } else {
      out = x.to_v6().to_bytes();
    }
    return out;
  };
  auto lhs = bytes_of(base);
  auto rhs = bytes_of(candidate);
  unsigned bits = prefix;
  for (std::size_t i = 0; bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    unsigned mask = (0xffu << (8 - take)) & 0xffu;
    if ((lhs[i] & mask) != (rhs[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// All or nothing: ranges collect in a local vector and replace `out` only after the last item
// parsed. Empty text and a trailing comma are errors, since an empty item is no address. Host bits
// in a base may stay set, because contains() masks both sides.
std::string parse_address_ranges(std::string_view text, std::vector<AddressRange>& out) {
  std::vector<AddressRange> ranges;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    auto slash = item.find('/');
    auto base = parse_address(item.substr(0, slash));
    if (!base) return "expected addresses or CIDR ranges like 10.0.0.0/8, got '" + std::string(item) + "'";
    unsigned full = base->is_v4() ? 32 : 128;
    unsigned prefix = full;
    if (slash != std::string_view::npos) {
      std::string_view digits = item.substr(slash + 1);
      // from_chars skips no blanks and takes no sign, and the end test refuses leftovers, so "/
      // 8", "/-1" and "/8x" all fail.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (ec != std::errc{} || end != digits.data() + digits.size() || prefix > full)
        return "bad prefix length in '" + std::string(item) + "' (0 to " + std::to_string(full) + ")";
    }
    ranges.push_back({*base, prefix});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  out = std::move(ranges);
  return {};
}

ip::address client_address(const ip::address& peer, std::string_view x_forwarded_for, std::string_view forwarded,
                           const std::vector<AddressRange>& trusted) {
  ip::address client = plain(peer);
  if (!is_trusted(client, trusted)) return client;
  Chain chain = !trim(forwarded).empty() ? forwarded_chain(forwarded) : x_forwarded_for_chain(x_forwarded_for);
  for (auto hop = chain.rbegin(); hop != chain.rend(); ++hop) {
    if (!*hop) break;
    client = **hop;
    if (!is_trusted(client, trusted)) break;
  }
  return client;
}

}  // namespace kelto
