// The room announcement reader over arbitrary datagrams: it never fails on them, and whatever it
// accepts is written back byte for byte, so nothing it takes is loosely read.
#include "lan_announcement.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  if (const auto read = kd::parse_announcement(datagram)) {
    if (kd::format_announcement(*read) != datagram) __builtin_trap();
  }
  return 0;
}
