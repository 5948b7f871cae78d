/*
 * Builds each hex digit from the low four bits of a fresh std::random_device draw.
 */
#include "random_hex.hpp"

#include <random>

namespace kd {

std::string random_hex(std::size_t digits) {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digits, '0');
  for (char& c : out) c = kHex[random() & 15];
  return out;
}

}  // namespace kd
