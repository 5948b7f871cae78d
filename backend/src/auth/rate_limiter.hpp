// Token bucket per client address: `burst` requests at once, refilled at `per_hour`. Shared
// through Redis when given one (every node spends from the same buckets); kept here while that
// Redis cannot be reached.
#pragma once

#include "auth/redis_bucket.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelto {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double per_hour, double burst) : per_second_(per_hour / 3600.0), burst_(burst) {}
  // `prefix` names this limit's buckets among others in the same Redis.
  void share_through(std::unique_ptr<RedisBucket> shared, std::string prefix) {
    shared_ = std::move(shared);
    prefix_ = std::move(prefix);
  }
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
  std::unique_ptr<RedisBucket> shared_;
  std::string prefix_;
};

}  // namespace kelto
