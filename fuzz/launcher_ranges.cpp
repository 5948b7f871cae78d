// Range headers resolved against a file size: every range returned lies inside the file.
#include "byte_ranges.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t file_size = 0;  // the first four bytes are the file's size
  std::memcpy(&file_size, data, 4);
  std::string_view header(reinterpret_cast<const char*>(data) + 4, size - 4);
  kd::RangeResult result = kd::parse_ranges(header, file_size);
  if (auto* ranges = std::get_if<std::vector<kd::ByteRange>>(&result)) {
    for (const kd::ByteRange& r : *ranges) {
      if (r.length == 0 || r.start >= file_size || r.length > file_size - r.start) __builtin_trap();
    }
  }
  return 0;
}
