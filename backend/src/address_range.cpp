// See address_range.hpp.
#include "address_range.hpp"

#include <array>
#include <charconv>

#include "request_target.hpp"

namespace kelto {
namespace ip = boost::asio::ip;

ip::address plain_address(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<ip::address> parse_address(std::string_view text) {
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return plain_address(a);
}

// Compares the first `prefix` bits byte by byte. Only the candidate is put in plain form here;
// base must already be plain, as parse_address leaves it. The families must agree, and prefix 0
// then matches every address of that family.
bool AddressRange::contains(const ip::address& a) const {
  ip::address candidate = plain_address(a);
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
  // A prefix of 12 takes two rounds: mask 0xff on byte 0, then take 4 and mask 0xf0 on byte 1. A
  // prefix above 128 would run past the 16 bytes.
  for (std::size_t i = 0; bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    unsigned mask = (0xffu << (8 - take)) & 0xffu;
    if ((lhs[i] & mask) != (rhs[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// One bad item refuses the whole list. An empty item is bad too, so both empty text and a trailing
// comma give an error.
Result<std::vector<AddressRange>> parse_address_ranges(std::string_view text) {
  auto refuse = [](std::string message) { return ApiError{400, "invalid_address", std::move(message), {}, {}}; };
  std::vector<AddressRange> ranges;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trim_blanks(text.substr(0, comma));
    auto slash = item.find('/');
    auto base = parse_address(item.substr(0, slash));
    if (!base) return refuse("expected addresses or CIDR ranges like 10.0.0.0/8, got '" + std::string(item) + "'");
    unsigned full = base->is_v4() ? 32 : 128;
    unsigned prefix = full;
    if (slash != std::string_view::npos) {
      std::string_view digits = item.substr(slash + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (ec != std::errc{} || end != digits.data() + digits.size() || prefix > full)
        return refuse("bad prefix length in '" + std::string(item) + "' (0 to " + std::to_string(full) + ")");
    }
    ranges.push_back({*base, prefix});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ranges;
}

}  // namespace kelto
