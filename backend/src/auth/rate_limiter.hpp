// Token bucket per key (a client's sign-up bucket, or one key for the whole server): `burst`
// requests at once, refilled at `per_hour`. Shared with other nodes when given a shared store
// (every node spends from the same buckets); kept here while that store cannot be reached.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelto {

// Buckets that several nodes spend from (RedisBucket).
class SharedBuckets {
 public:
  virtual ~SharedBuckets() = default;
  // Spends one token of bucket `key` (refilled at `per_second` up to `burst`): true when there
  // was one, false when not, nullopt when the store did not answer.
  virtual std::optional<bool> take(const std::string& key, double per_second, double burst) = 0;
};

// The group under which a client address's sign-ups and connections are counted: an IPv4
// address alone (also when written as IPv4-mapped IPv6); an IPv6 address by its /64, since one
// client holds a whole /64 and can rotate through it; every link-local IPv4 address
// (169.254.0.0/16) as one, since one device on the network can take as many of them as it
// likes; and each of this computer's loopback addresses apart (::1 too, whose /64 is
// ::/64). Text that is no address is its
// own group.
std::string client_group(std::string_view client_address);

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double per_hour, double burst) : per_second_(per_hour / 3600.0), burst_(burst) {}
  // `prefix` names this limit's buckets among others in the same store.
  void share_through(std::unique_ptr<SharedBuckets> shared, std::string prefix) {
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
  std::unique_ptr<SharedBuckets> shared_;
  std::string prefix_;
};

}  // namespace kelto
