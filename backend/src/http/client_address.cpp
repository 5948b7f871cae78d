// See client_address.hpp.
#include "http/client_address.hpp"

#include "request_target.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace kelto {
namespace ip = boost::asio::ip;

namespace {

// One X-Forwarded-For entry: an address, possibly with a port ("1.2.3.4:5", "[::1]:5").
std::optional<ip::address> parse_node(std::string_view node) {
  node = trim_blanks(node);
  // Quotes come off before the bracket test, since Forwarded quotes a value such as "[::1]:5".
  if (node.size() >= 2 && node.front() == '"' && node.back() == '"') node = node.substr(1, node.size() - 2);
  if (node.starts_with('[')) {
    auto close = node.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For [::1]:5 the bracket closes at index 4, so three characters from index 1 give ::1, and
    // the port is ignored.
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

Chain x_forwarded_for_chain(std::string_view header) {
  Chain chain;
  while (!header.empty()) {
    auto comma = header.find(',');
    chain.push_back(parse_node(header.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return chain;
}

// Parameter names of Forwarded are case-insensitive.
bool is_for_pair(std::string_view pair) {
  // Setting bit 0x20 lowercases an ASCII letter, so For= and FOR= pass too; the size test also
  // demands at least one character after the equals sign.
  return pair.size() > 4 && (pair[0] | 0x20) == 'f' && (pair[1] | 0x20) == 'o' && (pair[2] | 0x20) == 'r' &&
         pair[3] == '=';
}

Chain forwarded_chain(std::string_view header) {
  Chain chain;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    // Stays empty when the element has no usable for= pair. It is still pushed, so the walk in
    // client_address stops there instead of passing over an unknown hop.
    std::optional<ip::address> hop;
    while (!element.empty()) {
      auto semi = element.find(';');
      std::string_view pair = trim_blanks(element.substr(0, semi));
      if (is_for_pair(pair)) hop = parse_node(pair.substr(4));
      if (semi == std::string_view::npos) break;
      element.remove_prefix(semi + 1);
    }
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

ip::address client_address(const ip::address& peer, std::string_view x_forwarded_for, std::string_view forwarded,
                           const std::vector<AddressRange>& trusted) {
  ip::address client = plain_address(peer);
  if (!is_trusted(client, trusted)) return client;
  // The headers are never merged: a Forwarded that is not blank is used alone, even if none of its
  // entries parse.
  Chain chain = !trim_blanks(forwarded).empty() ? forwarded_chain(forwarded) : x_forwarded_for_chain(x_forwarded_for);
  for (auto hop = chain.rbegin(); hop != chain.rend(); ++hop) {
    if (!*hop) break;
    client = **hop;
    if (!is_trusted(client, trusted)) break;
  }
  return client;
}

}  // namespace kelto
