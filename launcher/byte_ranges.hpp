// The Range request header ("bytes=a-b, c-, -n") resolved against a file size.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace kd {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct RangeInvalid {};    // malformed header: 416
struct RangeNoOverlap {};  // well-formed but every range lies past the end: 416 with */size

// The satisfiable ranges in request order; empty for an empty header.
using RangeResult = std::variant<std::vector<ByteRange>, RangeInvalid, RangeNoOverlap>;

RangeResult parse_ranges(std::string_view header, std::uint64_t size);

}  // namespace kd
