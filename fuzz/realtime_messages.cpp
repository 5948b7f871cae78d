// Channel messages in both framings (JSON objects, JSON arrays, binary kind-3 broadcasts) and
// the HTTP broadcast body: decoding never crashes, and a decoded message re-encodes to valid
// JSON for the room (a payload that cannot be sent on must not be accepted).
#include "realtime/http_broadcast.hpp"
#include "realtime/message.hpp"
#include "realtime_limits.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check_reencodes(const kelto::realtime::Decoded& decoded) {
  if (!decoded.message) return;
  boost::system::error_code ec;
  (void)boost::json::parse(boost::json::serialize(decoded.message->payload), ec);
  if (ec) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view frame(reinterpret_cast<const char*>(data) + 1, size - 1);
  using kelto::realtime::Framing;
  switch (data[0] % 4) {  // the first byte picks the decoder
    case 0:
      check_reencodes(kelto::realtime::decode_text(Framing::v1, frame));
      break;
    case 1:
      check_reencodes(kelto::realtime::decode_text(Framing::v2, frame));
      break;
    case 2:
      check_reencodes(kelto::realtime::decode_binary(frame));
      break;
    default:
      (void)kelto::realtime::parse_http_broadcast(frame, kelto::realtime::Limits{});
      break;
  }
  return 0;
}
