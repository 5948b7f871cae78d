/*
 * Reads the system clock as whole seconds or milliseconds since the Unix epoch, and formats such a
 * count of seconds as UTC text.
 */
#include "wall_clock.hpp"

#include <chrono>
#include <cstdio>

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
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  // floor rounds towards the earlier day, so the time of day is never negative: -1 gives
  // 1969-12-31 and 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

}  // namespace kelto
