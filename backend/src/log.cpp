// Writes each line with a single write(2) so lines from several threads never interleave.
#include "log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "wall_clock.hpp"

namespace kelto {
namespace {
void write_all(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Keeps only printable ASCII so a crafted path cannot forge extra log lines.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  return out;
}

std::atomic<bool> requests_logged{true};
}  // namespace

void log_requests(bool on) { requests_logged = on; }

void log_line(std::string_view text) { write_all(iso_time(unix_seconds_now()) + " " + printable(text) + "\n"); }

void log_request(std::string_view method, std::string_view target, unsigned status,
                 std::chrono::steady_clock::duration took) {
  if (!requests_logged) return;
  std::string_view path = target.substr(0, target.find('?'));
  if (path.size() > 200) path = path.substr(0, 200);
  char tail[64];
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::snprintf(tail, sizeof tail, " %u %.3fms", status, ms);
  write_all(iso_time(unix_seconds_now()) + " " + printable(method) + " " + printable(path) + tail + "\n");
}

}  // namespace kelto
