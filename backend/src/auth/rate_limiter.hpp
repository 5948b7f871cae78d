// Token bucket per client address: `burst` requests at once, refilled at `per_hour`.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelto {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double per_hour, double burst) : per_second_(per_hour / 3600.0), burst_(burst) {}
  bool allow(const std::string& address, Clock::time_point now);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  double level(const Bucket& b, Clock::time_point now) const;

  double per_second_;
  double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace kelto
