// The launcher's one log line: local date and time in the usual logger layout
// ("2006/01/02 15:04:05 message"), then the message and a newline.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kd {

std::string log_line(std::time_t when, std::string_view message);

// Writes log_line(now, message) to standard error in one write.
void log_to_stderr(std::string_view message);

}  // namespace kd
