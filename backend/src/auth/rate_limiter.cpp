// Buckets that have refilled completely carry no information and are dropped when the
// table grows, so a flood of addresses cannot grow memory without end.
#include "auth/rate_limiter.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace kelto {

std::string client_group(std::string_view client_address) {
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  auto address = ip::make_address(client_address, ec);
  if (ec) return std::string(client_address);
  if (address.is_v6() && address.to_v6().is_v4_mapped()) address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  if (address.is_loopback()) return address.to_string();
  if (address.is_v4()) {
    auto v4 = address.to_v4().to_bytes();
    return v4[0] == 169 && v4[1] == 254 ? "169.254.0.0/16" : address.to_string();
  }
  auto v6 = address.to_v6();
  auto bytes = v6.to_bytes();
  // Zeroes the low 8 of the 16 bytes: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// Works out the refill without storing it, so the sweep in allow can ask about a bucket it leaves
// unchanged. At 3600 an hour, 0.5 tokens become 2.5 after two seconds, capped at burst_; a time
// before b.updated adds nothing.
double RateLimiter::level(const Bucket& b, Clock::time_point now) const {
  double elapsed = std::chrono::duration<double>(now - b.updated).count();
  return std::min(burst_, b.tokens + std::max(0.0, elapsed) * per_second_);
}

bool RateLimiter::allow(const std::string& address, Clock::time_point now) {
  if (shared_) {
    // An answer from the store is final either way; only nullopt falls through to the local
    // buckets.
    if (auto taken = shared_->take(prefix_ + address, per_second_, burst_)) return *taken;
  }
  std::lock_guard lock(mutex_);
  if (buckets_.size() > 10000) {
    std::erase_if(buckets_, [&](const auto& entry) { return level(entry.second, now) >= burst_; });
  }
  // A new bucket starts full and then pays for this request like any other.
  auto [it, fresh] = buckets_.try_emplace(address, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) {
    b.tokens = level(b, now);
    b.updated = now;
  }
  // The refill was stored above even when the request is refused, so fractions of a token add up
  // over several tries.
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace kelto
