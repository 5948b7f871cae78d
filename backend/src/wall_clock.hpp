// The wall clock every part of the server reads (token lifetimes, account creation times, the
// SQLite store's earning allowance) and the one way its times are written out.
#pragma once

#include <cstdint>
#include <string>

namespace kelto {

std::int64_t unix_seconds_now();
std::int64_t unix_millis_now();

// ISO 8601 in UTC to the second ("2024-05-01T12:00:00Z").
std::string iso_time(std::int64_t unix_seconds);

}  // namespace kelto
