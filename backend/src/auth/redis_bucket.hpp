// Token buckets kept in Redis, so every node sharing that Redis spends from the same bucket
// (N nodes do not grant N times a limit). One atomic script per take, on Redis's clock. Called
// from the HTTP threads: a short blocking round trip under a lock, bounded by a timeout; while
// Redis cannot be reached it says so (nullopt) and is tried again a second later.
#pragma once

#include "auth/rate_limiter.hpp"
#include "redis/endpoint.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

struct redisContext;

namespace kelto {

class RedisBucket final : public SharedBuckets {
 public:
  explicit RedisBucket(redis::Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  ~RedisBucket();
  RedisBucket(const RedisBucket&) = delete;
  RedisBucket& operator=(const RedisBucket&) = delete;

  std::optional<bool> take(const std::string& key, double per_second, double burst) override;

 private:
  bool connect();
  void drop();

  redis::Endpoint endpoint_;
  std::mutex mutex_;
  redisContext* context_ = nullptr;
  std::chrono::steady_clock::time_point retry_at_;
};

}  // namespace kelto
