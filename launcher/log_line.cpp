// Local-time log line on standard error.
#include "log_line.hpp"

#include <array>
#include <cstdio>

namespace kd {

std::string logLine(std::time_t when, std::string_view message) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  std::array<char, 32> stamp{};
  const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp.data(), length);
  line += message;
  line += '\n';
  return line;
}

void logToStderr(std::string_view message) {
  const std::string line = logLine(std::time(nullptr), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kd
