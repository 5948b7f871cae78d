// Buckets that have refilled completely carry no information and are dropped when the
// table grows, so a flood of addresses cannot grow memory without end.
#include "auth/rate_limiter.hpp"

#include <algorithm>

namespace kelto {

double RateLimiter::level(const Bucket& b, Clock::time_point now) const {
  double elapsed = std::chrono::duration<double>(now - b.updated).count();
  return std::min(burst_, b.tokens + std::max(0.0, elapsed) * per_second_);
}

bool RateLimiter::allow(const std::string& address, Clock::time_point now) {
  if (shared_) {
    if (auto taken = shared_->take(prefix_ + address, per_second_, burst_)) return *taken;
  }
  std::lock_guard lock(mutex_);
  if (buckets_.size() > 10000) {
    std::erase_if(buckets_, [&](const auto& entry) { return level(entry.second, now) >= burst_; });
  }
  auto [it, fresh] = buckets_.try_emplace(address, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) {
    b.tokens = level(b, now);
    b.updated = now;
  }
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace kelto
