// Starts kelto-backend for a benchmark run (temporary data file, a free port, its log in a
// file so a full pipe can never stall it) and reads its CPU time and resident memory.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kelto::bench {

// Time a process's threads spent on a CPU and waiting for one (runnable but not running).
struct SchedTimes {
  double running_s = 0;
  double waiting_s = 0;
};
SchedTimes sched_times(pid_t pid);  // 0: this process

class BackendProcess {
 public:
  // `tls`: HTTPS and WSS with a self-signed certificate made by openssl in the folder.
  BackendProcess(const std::filesystem::path& binary, const std::vector<std::string>& extra_args, bool tls = false);
  // The backend a launcher carries: the launcher started with its data folder in a temporary
  // one, serving on 127.0.0.1:54321 (the bench then holds ports 8000 and 54321 alone).
  struct Carried {};
  BackendProcess(Carried, const std::filesystem::path& launcher);
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  unsigned short port() const { return port_; }
  SchedTimes sched() const { return sched_times(pid_); }
  // Resident set size in bytes.
  std::size_t rss_bytes() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// A redis-server without persistence on a free port, in a temporary folder.
class RedisProcess {
 public:
  RedisProcess();
  ~RedisProcess();
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  SchedTimes sched() const { return sched_times(pid_); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace kelto::bench
