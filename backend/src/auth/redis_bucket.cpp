// See redis_bucket.hpp.
#include "auth/redis_bucket.hpp"

#include "log.hpp"

#include <hiredis/hiredis.h>

#include <vector>

namespace kelto {

namespace {

// Bounds connecting and, through redisSetTimeout, the waits of later commands on that connection.
constexpr auto kTimeout = std::chrono::milliseconds(250);
constexpr auto kRetryDelay = std::chrono::seconds(1);

// KEYS[1]: the bucket; ARGV: tokens a second, burst. The bucket expires once it is full again.
constexpr std::string_view kTakeScript = R"(
local t = redis.call('TIME')
local now = tonumber(t[1]) + tonumber(t[2]) / 1000000
local rate, burst = tonumber(ARGV[1]), tonumber(ARGV[2])
local b = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens = tonumber(b[1]) or burst
local at = tonumber(b[2]) or now
tokens = math.min(burst, tokens + math.max(0, now - at) * rate)
local ok = 0
if tokens >= 1 then tokens = tokens - 1; ok = 1 end
redis.call('HSET', KEYS[1], 'tokens', tostring(tokens), 'at', tostring(now))
redis.call('PEXPIRE', KEYS[1], math.ceil((burst - tokens) / rate * 1000) + 1000)
return ok
)";

// Splits into whole seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

// Runs one command given as arguments; the reply, or null (then the context is unusable).
redisReply* run(redisContext* c, const std::vector<std::string>& args) {
  // The pointers borrow from args, which outlives the call. Explicit lengths let an argument hold
  // spaces or zero bytes.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  return static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data()));
}

// Frees the reply whatever the outcome, so it suits only commands whose answer is not needed
// afterwards.
bool ok_reply(redisReply* r) {
  bool ok = r != nullptr && r->type != REDIS_REPLY_ERROR;
  if (r != nullptr) freeReplyObject(r);
  return ok;
}

}  // namespace

RedisBucket::~RedisBucket() { drop(); }

// May be called repeatedly: a null context_ is the mark for "not connected" that take() tests.
void RedisBucket::drop() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
}

bool RedisBucket::connect() {
  context_ = redisConnectWithTimeout(endpoint_.host.c_str(), std::stoi(endpoint_.port), to_timeval(kTimeout));
  // hiredis can report a failed connection through a context with err set, which still has to be
  // freed, hence drop().
  if (context_ == nullptr || context_->err != 0 || redisSetTimeout(context_, to_timeval(kTimeout)) != REDIS_OK) {
    drop();
    return false;
  }
  if (!endpoint_.password.empty()) {
    std::vector<std::string> auth{"AUTH"};
    // AUTH takes either a user and a password or a password alone, so the user is added only when
    // there is one.
    if (!endpoint_.user.empty()) auth.push_back(endpoint_.user);
    auth.push_back(endpoint_.password);
    if (!ok_reply(run(context_, auth))) return drop(), false;
  }
  // A new connection starts in database 0, so only another number needs a SELECT.
  if (endpoint_.database != 0 && !ok_reply(run(context_, {"SELECT", std::to_string(endpoint_.database)})))
    return drop(), false;
  return true;
}

std::optional<bool> RedisBucket::take(const std::string& key, double per_second, double burst) {
  // Held for the whole round trip, because a hiredis context must not be used by two threads at
  // once and replies are matched to commands by order.
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (context_ == nullptr) {
    // During the pause after a failure callers get nullopt at once, rather than each waiting for a
    // connection timeout.
    if (now < retry_at_) return std::nullopt;
    if (!connect()) {
      retry_at_ = now + kRetryDelay;
      log_line("rate limits: Redis unreachable, each node counts alone meanwhile");
      return std::nullopt;
    }
  }
  redisReply* r =
      run(context_, {"EVAL", std::string(kTakeScript), "1", key, std::to_string(per_second), std::to_string(burst)});
  // The script answers with the integer 1 or 0. Anything else, an error reply included, drops the
  // connection and starts the pause, so the next attempt begins with a fresh one.
  if (r == nullptr || r->type != REDIS_REPLY_INTEGER) {
    if (r != nullptr) freeReplyObject(r);
    drop();
    retry_at_ = now + kRetryDelay;
    return std::nullopt;
  }
  bool allowed = r->integer == 1;
  freeReplyObject(r);
  return allowed;
}

}  // namespace kelto
