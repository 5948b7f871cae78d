// The few operating-system services the opener needs, behind an interface so the
// opener's choices can be exercised anywhere: environment variables, whether a path
// exists, and starting a process without waiting for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kd {

struct Command {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const Command&) const = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // nullopt when the variable is not set.
  virtual std::optional<std::string> environment(const std::string& name) const = 0;
  // True when the status query of `path` succeeds, whatever is there.
  virtual bool path_exists(const std::string& path) const = 0;
  // Starts `command` and returns at once; the process is never waited for and a failure
  // to start it is ignored. A program without a directory is looked up on the search path.
  virtual void start_process(const Command& command) = 0;
};

// The services of the system the launcher was built for.
std::unique_ptr<Platform> host_platform();

// Raises this process's limit of open descriptors to the most the system lets it have: the
// usual desktop limit of 1,024 is soon held by idle connections from the network. Windows
// has no such limit on sockets.
void raise_open_files_limit();

// Tells whoever started the launcher why it cannot run: on standard error, or on Windows,
// where the launcher has no console, in a message box unless standard error was
// redirected to a file or pipe (as a script or a test does), which then gets the text.
void report_error(const std::string& message);

// Calls `close` once, from a thread of its own, when the system asks the launcher to end:
// SIGTERM, SIGINT (Ctrl-C) or SIGHUP. Call it before any other thread starts, so that every
// thread leaves those signals to it. Windows has no watcher yet.
void watch_close_requests(std::function<void()> close);

}  // namespace kd
