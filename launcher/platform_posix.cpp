// Platform services on POSIX systems. Started processes inherit no descriptor beyond
// the standard three, so a browser never holds the launcher's listening socket.
#include "platform.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace kd {
namespace {

class PosixPlatform final : public Platform {
 public:
  std::optional<std::string> environment(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  bool path_exists(const std::string& path) const override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
  }

  void start_process(const Command& command) override {
    std::vector<std::string> words{command.program};
    words.insert(words.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The browser gets the signals the launcher leaves to its close watcher back.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Reaped in the background so the finished child does not linger as a zombie.
    if (result == 0) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
};

}  // namespace

std::unique_ptr<Platform> host_platform() { return std::make_unique<PosixPlatform>(); }

void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void report_error(const std::string& message) { std::fprintf(stderr, "kelto-dovi: %s\n", message.c_str()); }

void watch_close_requests(std::function<void()> close) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  // Blocked here, so in every thread started later too: only the watcher takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, close = std::move(close)] {
    int signal = 0;
    if (sigwait(&signals, &signal) == 0) close();
  }).detach();
}

}  // namespace kd
