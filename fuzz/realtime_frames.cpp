// The WebSocket frame reader over arbitrary client bytes, delivered in pieces whose sizes the
// input chooses: every event's data lies within the limit, and the reader always progresses.
#include "realtime/ws_framing.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t kMaxMessage = 4096;
  const std::size_t piece = 1 + data[0];  // bytes per read
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  kelto::realtime::FrameReader reader(kMaxMessage);
  std::string buffer;  // what the connection has read but the reader has not used yet
  for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
    buffer.append(bytes.substr(offset, piece));
    std::string_view in = buffer;
    for (;;) {
      const std::size_t before = in.size();
      auto event = reader.next(in);
      using Kind = kelto::realtime::FrameReader::Event::Kind;
      if (event.kind == Kind::need_more) break;
      if (event.kind == Kind::error) return 0;  // the connection closes here
      if (event.kind == Kind::message && event.data.size() > kMaxMessage) __builtin_trap();
      if (event.kind == Kind::close) return 0;
      if (in.size() >= before && event.kind != Kind::message) __builtin_trap();  // no progress
    }
    buffer.erase(0, buffer.size() - in.size());
  }
  return 0;
}
