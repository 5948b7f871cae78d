// Local-time log line on standard error.
#include "log_line.hpp"

#include <array>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace kd {

std::string log_line(std::time_t when, std::string_view message) {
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

void log_to_stderr(std::string_view message) {
  const std::string line = log_line(std::time(nullptr), message);
#ifdef _WIN32
  // The line ends in a bare newline on every system.
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kd
