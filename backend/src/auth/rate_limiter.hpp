// Token bucket per key (a client's sign-up bucket, or one key for the whole server): `burst`
// requests at once, refilled at `per_hour`. Shared through Redis when given one (every node
// spends from the same buckets); kept here while that Redis cannot be reached.
#pragma once

#include "auth/redis_bucket.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelto {

// The key under which a client address's sign-ups are counted: an IPv4 address alone (also
// when written as IPv4-mapped IPv6), an IPv6 address by its /64, since one client holds a
// whole /64 and can rotate through it. Text that is no address is its own key.
std::string signup_bucket(std::string_view client_address);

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
