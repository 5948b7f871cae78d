#include "wall_clock.hpp"

#include <chrono>
#include <ctime>

namespace kelto {
namespace {
template <typename Unit>
std::int64_t since_epoch() {
  return std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::int64_t unix_seconds_now() { return since_epoch<std::chrono::seconds>(); }
std::int64_t unix_millis_now() { return since_epoch<std::chrono::milliseconds>(); }

std::string iso_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace kelto
