// Range header parsing. Ranges past the end are dropped; a header where all of them are
// is unsatisfiable. A zero-length suffix ("-0") selects nothing, so it counts as past the end.
#include "byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kd {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Succeeds only if the whole text is digits: from_chars takes no sign or leading space for an
// unsigned type, and the end check refuses leftovers such as "5x". A value too big for 64 bits
// fails too, which makes the header invalid.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeResult parse_ranges(std::string_view header, std::uint64_t size) {
  std::vector<ByteRange> ranges;
  if (header.empty()) return ranges;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeInvalid{};
  header.remove_prefix(kUnit.size());

  // Remembers that a well-formed range selected nothing; it matters only if no other range in the
  // header can be satisfied.
  bool no_overlap = false;
  while (true) {
    const auto comma = header.find(',');
    const std::string_view range = trim(header.substr(0, comma));
    // Empty list items are skipped, so "bytes=," ends with an empty vector, the same result as an
    // empty header.
    if (!range.empty()) {
      const auto dash = range.find('-');
      if (dash == std::string_view::npos) return RangeInvalid{};
      const std::string_view first = trim(range.substr(0, dash));
      const std::string_view last = trim(range.substr(dash + 1));
      if (first.empty()) {
        const auto suffix = number(last);
        if (!suffix) return RangeInvalid{};
        if (*suffix == 0 || size == 0) {  // no last bytes to give: an empty file has none
          no_overlap = true;
        } else {
          // A suffix longer than the file means the whole file: "-500" of 100 bytes gives start 0,
          // length 100.
          const std::uint64_t length = std::min(*suffix, size);
          ranges.push_back({size - length, length});
        }
      } else {
        const auto start = number(first);
        if (!start) return RangeInvalid{};
        // The test for zero keeps size - 1 from wrapping around.
        std::uint64_t end = size == 0 ? 0 : size - 1;
        if (!last.empty()) {
          const auto requested_end = number(last);
          // Compared before clamping, so a reversed range like "5-2" makes the whole header
          // invalid, whatever the size.
          if (!requested_end || *requested_end < *start) return RangeInvalid{};
          end = std::min(end, *requested_end);
        }
        if (*start >= size) {
          no_overlap = true;
        } else {
          // Here start < size and end >= start, so the subtraction cannot wrap. With 100 bytes,
          // "90-200" clamps end to 99 and gives start 90, length 10.
          ranges.push_back({*start, end - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges.empty() && no_overlap) return RangeNoOverlap{};
  return ranges;
}

}  // namespace kd
