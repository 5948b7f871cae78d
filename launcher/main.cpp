// kelto-dovi: serves the embedded site on localhost:8000 and opens the room page in a
// browser app window 0.7 s after start. No arguments, no configuration.
#include "embedded_file.hpp"
#include "file_set.hpp"
#include "http_server.hpp"
#include "log_line.hpp"
#include "opener.hpp"
#include "site_handler.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr unsigned short kPort = 8000;
constexpr const char* kRoomUrl = "http://localhost:8000/radidezez-prototype.html";
constexpr auto kOpenerDelay = std::chrono::milliseconds(700);
constexpr auto kExitDelay = std::chrono::seconds(3);

}  // namespace

int main() {
  // The delay alone puts the server's start ahead of the browser's first request.
  std::thread([] {
    std::this_thread::sleep_for(kOpenerDelay);
    const auto platform = kd::host_platform();
    kd::open_app(*platform, kRoomUrl);
  }).detach();

  const kd::FileSet files(kd::embedded_site());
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
