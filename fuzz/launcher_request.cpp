// The launcher's request head parser over arbitrary bytes, fed in two pieces as a socket would
// deliver them, then the target handling the site handler applies to what it kept, and the
// handler of a server that knows its names: nothing but a refusal goes to a request whose Host
// is not one of them.
#include "file_set.hpp"
#include "request_parser.hpp"
#include "request_path.hpp"
#include "site_handler.hpp"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cctype>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % (size);  // the first byte picks where the bytes arrive split
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  kd::RequestHead head;
  kd::RequestParser parser(head);
  parser.header_limit(64 * 1024);
  parser.body_limit(1024 * 1024);
  boost::beast::error_code ec;
  // As a connection does: bytes the parser has not used are offered again with the next read.
  std::string pending;
  for (std::string_view piece : {bytes.substr(0, split), bytes.substr(std::min(split, bytes.size()))}) {
    pending.append(piece);
    while (!pending.empty() && !ec && !parser.is_done()) {
      std::size_t n = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, n);
      if (ec == boost::beast::http::error::need_more) {
        ec = {};
        break;
      }
      if (n == 0) break;
    }
  }
  if (parser.is_header_done()) {
    if (auto target = kd::parse_target(head.target)) {
      const std::string cleaned = kd::clean_path(target->path);
      (void)kd::last_element(cleaned);
      // Cleaning is idempotent and never climbs above the root.
      if (kd::clean_path(cleaned) != cleaned || cleaned.empty() || cleaned[0] != '/') __builtin_trap();
    }
    static const kd::EmbeddedFile files[] = {{"index.html", "<!doctype html>"}};
    static const kd::FileSet file_set(files);
    static const kd::SiteHandler handler(file_set, {}, {"localhost:8000", "127.0.0.1:8000"});
    std::string host = head.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (handler.handle(head.view()).status != 403 && host != "localhost:8000" && host != "127.0.0.1:8000") {
      __builtin_trap();
    }
  }
  return 0;
}
