// kelto-dovi: serves the embedded site on localhost:8000 and opens the room page in a
// browser app window 0.7 s after start. Without arguments it also carries the backend the
// room page talks to, keeping the player's progress in their data folder, and can share that
// room with the local network ("--lan", or the page's control); "--server URL" and "--key KEY"
// (or a build for another backend) point the page elsewhere instead.
#include "data_folder.hpp"
#include "file_set.hpp"
#include "http_server.hpp"
#include "lan_sharing.hpp"
#include "launch_options.hpp"
#include "launcher_routes.hpp"
#if KELTO_CARRIES_BACKEND
#include "data_backups.hpp"
#include "local_backend.hpp"
#endif
#include "log_line.hpp"
#include "opener.hpp"
#include "site_handler.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr unsigned short kPort = 8000;
constexpr const char* kRoomUrl = "http://localhost:8000/radidezez-prototype.html";
constexpr std::string_view kRoomPage = "radidezez-prototype.html";
constexpr auto kOpenerDelay = std::chrono::milliseconds(700);
constexpr auto kExitDelay = std::chrono::seconds(3);

#if KELTO_CARRIES_BACKEND
// Starts the backend this launcher carries; none when the player's data folder is unknown or
// the data file cannot be opened, and the page then plays without one.
std::unique_ptr<kd::LocalBackend> start_local_backend() {
  const auto folder = kd::data_folder(*kd::host_platform());
  if (!folder) {
    kd::log_to_stderr("Kelto Dovi keeps no progress: no data folder (set HOME or XDG_DATA_HOME)");
    return nullptr;
  }
  try {
    return std::make_unique<kd::LocalBackend>(*folder, kd::kLocalBackendPort);
  } catch (const std::exception& e) {
    kd::log_to_stderr(std::string("Kelto Dovi keeps no progress: ") + e.what());
    return nullptr;
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = kd::parse_launch_arguments(args);
  if (const auto* refusal = std::get_if<std::string>(&parsed)) {
    kd::report_error(*refusal);
    return 2;
  }
  const auto& options = std::get<kd::LaunchOptions>(parsed);
  kd::raise_open_files_limit();

  // A close request stops the server; what follows its run() then closes the backend cleanly.
  std::atomic<kd::HttpServer*> serving{nullptr};
  std::atomic<bool> closing{false};
  kd::watch_close_requests([&] {
    closing = true;
    if (kd::HttpServer* server = serving.load()) server->stop();
  });

  // The site as built, with the room page handed this run's token for the launcher's own routes,
  // and rewritten when it is pointed at another backend than the one it was built for.
  const std::string token = kd::new_launcher_token();
  // What the page tells the player of their data file: empty when all was well, else the time
  // of the backup it was restored from, or "none" when no backup could be used.
  std::string data_restored_from;
  std::vector<kd::EmbeddedFile> site(kd::embedded_site().begin(), kd::embedded_site().end());
  const auto page = std::find_if(site.begin(), site.end(), [](const auto& file) { return file.name == kRoomPage; });
  std::string room_page;
  const auto point_page_at = [&](const kd::LaunchOptions& backend) {
    auto rewritten = page == site.end() ? std::nullopt : kd::point_page_at_backend(page->bytes, backend);
    if (!rewritten || !kd::replace_page_constant(*rewritten, "LAUNCHER_TOKEN", token) ||
        !kd::replace_page_constant(*rewritten, "DATA_RESTORED_FROM", data_restored_from)) {
      kd::report_error("this build's room page lacks the constants the launcher fills in");
      return false;
    }
    room_page = std::move(*rewritten);
    page->bytes = room_page;
    return true;
  };
  if (!point_page_at(options)) return 2;
  // The delay alone puts the server's start ahead of the browser's first request.
  std::thread([] {
    std::this_thread::sleep_for(kOpenerDelay);
    const auto platform = kd::host_platform();
    kd::open_app(*platform, kRoomUrl);
  }).detach();

  // Sharing reaches the backend through `backend`, which starts once port 8000 is ours.
#if KELTO_CARRIES_BACKEND
  std::unique_ptr<kd::LocalBackend> backend;
  std::optional<kd::SharedBackend> shared;
  if (!options.server) {
    shared = kd::SharedBackend{[&] { return backend ? backend->open_to_network(kd::kLanBackendPort) : std::nullopt; },
                               [&] {
                                 if (backend) backend->close_to_network();
                               },
                               [&] { return backend ? backend->players() : std::size_t{0}; },
                               [&](const std::string& account) { return backend && backend->remove_guest(account); }};
  }
#else
  if (options.lan) {
    kd::report_error("--lan: this build carries no backend to share");
    return 2;
  }
  const std::optional<kd::SharedBackend> shared;
#endif
  kd::LanSharing lan(shared, kd::announced_host_name(boost::asio::ip::host_name()), KELTO_VERSION);

  kd::FileSet files(site);
  const kd::SiteHandler handler(files, kd::lan_routes(lan, token), {"localhost:8000", "127.0.0.1:8000", "[::1]:8000"});
  // The browser runs on this machine too, and over loopback each transfer costs the client
  // about as much as the server: leaving it half the cores serves faster than taking them all.
  kd::HttpServer server(handler, std::max(std::thread::hardware_concurrency() / 2, 1u));

  // Written before the port is opened, so it appears even when opening fails.
  kd::log_to_stderr(std::string("Kelto Dovi serving at ") + kRoomUrl);

  if (server.listen({boost::asio::ip::address_v4::loopback(), kPort})) {
    std::this_thread::sleep_for(kExitDelay);
    return 0;
  }
  // Only the launcher that holds port 8000 opens the data file: a second one leaves it alone.
  // Requests wait in the listen queue until the page is pointed at the backend's port.
#if KELTO_CARRIES_BACKEND
  if (!options.server) backend = start_local_backend();
  if (backend && backend->recovery().recovered) {
    data_restored_from = backend->recovery().restored_from.empty() ? "none" : backend->recovery().restored_from;
  }
  if (backend && (backend->port() != kd::kLocalBackendPort || !data_restored_from.empty())) {
    auto moved = options;
    moved.server = "http://localhost:" + std::to_string(backend->port());
    if (!point_page_at(moved)) return 2;
    files = kd::FileSet(site);
  }
#endif
  if (options.lan && !lan.share("")) kd::log_to_stderr("Kelto Dovi cannot share its room on the network");
  serving = &server;
  if (!closing) server.run();
  if (closing) {
    // Finishes the requests under way and checkpoints the data file before the process ends.
    lan.stop_sharing();
#if KELTO_CARRIES_BACKEND
    backend.reset();
#endif
    return 0;
  }
  std::this_thread::sleep_for(kExitDelay);
  return 0;
}
