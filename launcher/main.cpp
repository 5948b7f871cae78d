// kelto-dovi: serves the embedded site on localhost:8000 and opens the room page in a
// browser app window 0.7 s after start. Without arguments the room page is served as
// built; "--server URL" and "--key KEY" point it at another backend.
#include "embedded_file.hpp"
#include "file_set.hpp"
#include "http_server.hpp"
#include "launch_options.hpp"
#include "log_line.hpp"
#include "opener.hpp"
#include "site_handler.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = kd::parse_launch_arguments(args);
  if (const auto* refusal = std::get_if<std::string>(&parsed)) {
    kd::report_error(*refusal);
    return 2;
  }
  const auto& options = std::get<kd::LaunchOptions>(parsed);

  // The site as built, with the room page rewritten once when another backend is named.
  std::vector<kd::EmbeddedFile> site(kd::embedded_site().begin(), kd::embedded_site().end());
  std::string room_page;
  if (options.server || options.key) {
    const auto page = std::find_if(site.begin(), site.end(), [](const auto& file) { return file.name == kRoomPage; });
    auto rewritten = page == site.end() ? std::nullopt : kd::point_page_at_backend(page->bytes, options);
    if (!rewritten) {
      kd::report_error("this build's room page has no backend address to replace");
      return 2;
    }
    room_page = std::move(*rewritten);
    page->bytes = room_page;
  }

  // The delay alone puts the server's start ahead of the browser's first request.
  std::thread([] {
    std::this_thread::sleep_for(kOpenerDelay);
    const auto platform = kd::host_platform();
    kd::open_app(*platform, kRoomUrl);
  }).detach();

  const kd::FileSet files(site);
  const kd::SiteHandler handler(files);
  // The browser runs on this machine too, and over loopback each transfer costs the client
  // about as much as the server: leaving it half the cores serves faster than taking them all.
  kd::HttpServer server(handler, std::max(std::thread::hardware_concurrency() / 2, 1u));

  // Written before the port is opened, so it appears even when opening fails.
  kd::log_to_stderr(std::string("Kelto Dovi serving at ") + kRoomUrl);

  if (!server.listen({boost::asio::ip::address_v4::loopback(), kPort})) server.run();
  std::this_thread::sleep_for(kExitDelay);
  return 0;
}
