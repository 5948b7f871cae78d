// See ids.hpp.
#include "realtime/ids.hpp"

#include <cstdio>
#include <random>

namespace kelto::realtime {

namespace {

// The finaliser of splitmix64: a bijection on 64-bit values.
std::uint64_t scramble(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

// The counter is incremented first, so the first value scrambles seed + 1. Because the scramble is
// a bijection, values of one instance cannot repeat until the 64-bit counter wraps.
std::uint64_t Ids::next() { return scramble(seed_ + ++counter_); }

std::string Ids::next_ref() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::uint64_t v = next();
  std::string out = prefix_;
  // Eleven characters of 6 bits hold 66 bits, so all 64 bits of the value go in, lowest first, and
  // distinct values give distinct refs.
  for (int i = 0; i < 11; ++i, v >>= 6) out += kAlphabet[v & 63];
  return out;
}

std::string Ids::next_key() {
  std::uint64_t hi = next();
  std::uint64_t lo = next();
  // Overwrites the version digit with 4 here and the top two bits of `lo` with binary 10 below, as
  // the UUID layout demands.
  hi = (hi & 0xffffffffffff0fffULL) | 0x4000ULL;
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(hi >> 32), unsigned((hi >> 16) & 0xffff),
                unsigned(hi & 0xffff), unsigned(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffULL));
  return buf;
}

std::string make_node_id() {
  std::random_device rd;
  std::uint64_t v = (std::uint64_t(rd()) << 32) ^ rd();
  char buf[kNodeIdChars + 1];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace kelto::realtime
