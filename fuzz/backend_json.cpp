// JSON bodies as the server reads them: whatever is accepted re-encodes to JSON that parses
// again (no Infinity or NaN can slip through into stored rows or room messages).
#include "json_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto object = kelto::parse_json_object(text)) {
    boost::system::error_code ec;
    (void)boost::json::parse(boost::json::serialize(*object), ec);
    if (ec) __builtin_trap();
  }
  if (auto stored = kelto::parse_stored_json(text)) {
    boost::system::error_code ec;
    (void)boost::json::parse(boost::json::serialize(*stored), ec);
    if (ec) __builtin_trap();
  }
  return 0;
}
