// See backend_process.hpp.
#include "backend_process.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs servers as child processes for a benchmark and measures them through /proc. Each
// constructor makes a temporary folder, starts its program with spawn_until and returns only once
// the log shows it ready; the launcher form also waits until its port accepts a connection. The
// destructors pass the pid and folder to stop, which ends the process before deleting its files.
// The pid also serves the CPU and memory readings, so these are meaningful only while the child
// runs.
extern char** environ;

namespace kelto::bench {

namespace fs = std::filesystem;

namespace {

fs::path temporary_dir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/kelto-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

// Starts `args` with standard error into `log` (a full pipe can never stall it), then waits
// until the log matches `ready`; returns the pid and the match.
std::pair<pid_t, std::smatch> spawn_until(std::vector<std::string> args, const fs::path& log, const std::regex& ready,
                                          std::string& text) {
  // These pointers lead into the strings of args, which is taken by value and so stays alive and
  // unchanged through the spawn; the list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  // Up to 200 looks 50 ms apart, about 10 seconds. The whole log is read again each time, so a
  // line that was half written at one look can match at the next.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    std::smatch m;
    // The match holds iterators into text, not copies. That is why text belongs to the caller: it
    // must outlive the returned match and stay unmodified while the match is read.
    if (std::regex_search(text, m, ready)) return {pid, m};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  throw std::runtime_error(args[0] + " did not start; see " + log.string());
}

void stop(pid_t pid, const fs::path& dir) {
  // pid_ starts at -1, and kill with -1 would signal every process this user may signal, so only a
  // real pid gets through.
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child and makes sure it has stopped writing before its folder is removed.
    waitpid(pid, &status, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

unsigned short free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which lets the kernel pick a free one; getsockname then writes
  // the chosen port back into addr.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot find a free port");
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

BackendProcess::BackendProcess(const fs::path& binary, const std::vector<std::string>& extra_args, bool tls)
    : dir_(temporary_dir()) {
  // Port 0 lets the backend choose its own port, which is read back from its log below.
  std::vector<std::string> args{binary.string(), "--data-file", (dir_ / "kelto.db").string(), "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::string text;
  if (tls) {
    auto cert = dir_ / "cert.pem", key = dir_ / "key.pem";
    // The folder is ours (mkdtemp): its path needs no quoting.
    std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=bench "
        "-keyout " +
        key.string() + " -out " + cert.string() + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    args.insert(args.end(), {"--tls-cert", cert.string(), "--tls-key", key.string()});
  }
  auto [pid, m] = spawn_until(args, dir_ / "backend.log", std::regex(R"(listening on https?://[\d.]+:(\d+))"), text);
  pid_ = pid;
  port_ = static_cast<unsigned short>(std::stoi(m[1]));
}

BackendProcess::BackendProcess(Carried, const fs::path& launcher) : dir_(temporary_dir()), port_(54321) {
  std::string text;
  // env replaces itself with the launcher, so the pid is the launcher's own and stop signals it
  // directly.
  pid_ = spawn_until({"env", "XDG_DATA_HOME=" + dir_.string(), "BROWSER=true", launcher.string()},
                     dir_ / "launcher.log", std::regex("Kelto Dovi serving at"), text)
             .first;
  // Its backend listens before the site is served; it is on 54321 unless another program is.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  for (int i = 0;; ++i) {
    // Each try needs a new socket, because one whose connect failed cannot be relied on for
    // another attempt.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) break;
    if (i == 200) {
      // A constructor that throws never gets its destructor run, so the child and the folder have
      // to be cleaned up here.
      stop(pid_, dir_);
      throw std::runtime_error("the launcher's backend did not answer on 54321");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

BackendProcess::~BackendProcess() { stop(pid_, dir_); }

RedisProcess::RedisProcess() : dir_(temporary_dir()), port_(free_port()) {
  std::string text;
  // Redis writes its log to the same file that spawn_until watches. That file is truncated before
  // the program starts, so no log line is lost.
  pid_ = spawn_until({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                      "--appendonly", "no", "--dir", dir_.string(), "--logfile", (dir_ / "redis.log").string()},
                     dir_ / "redis.log", std::regex("Ready to accept connections"), text)
             .first;
}

RedisProcess::~RedisProcess() { stop(pid_, dir_); }

SchedTimes sched_times(pid_t pid) {
  SchedTimes t;
  fs::path tasks = pid == 0 ? fs::path("/proc/self/task") : fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  // With the error code, a process that is already gone gives an empty loop and zero totals. A
  // thread that has exited drops out of the sum, so a difference of two readings covers only
  // threads still listed.
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "schedstat");
    double running_ns = 0, waiting_ns = 0;
    // The first two fields are nanoseconds on a CPU and nanoseconds waiting in the run queue.
    if (in >> running_ns >> waiting_ns) {
      t.running_s += running_ns / 1e9;
      t.waiting_s += waiting_ns / 1e9;
    }
  }
  return t;
}

std::size_t BackendProcess::rss_bytes() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  // The line gives the size in kB after padding; stoull skips the spaces and stops at the unit, so
  // 2048 kB returns 2097152.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace kelto::bench
