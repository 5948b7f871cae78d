// Presence refs and invented presence keys. A ref names one tracked meta for as long as it
// lives; clients match leaves to joins by it, and after a reconnect diff their old state
// against the new one by it, so refs never repeat, not even across server restarts (the
// random seed differs per start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelto::realtime {

// A node of a cluster is named by this many hexadecimal digits; refs made there start with it.
inline constexpr std::size_t kNodeIdChars = 16;
// A random id for this run of the node.
std::string make_node_id();

class Ids {
 public:
  explicit Ids(std::uint64_t seed, std::string ref_prefix = {}) : seed_(seed), prefix_(std::move(ref_prefix)) {}

  // The prefix, then 11 characters of URL-safe base64 over a bijective scramble of a counter.
  std::string next_ref();
  // A random-looking UUID (version 4 layout) for a join that gave no presence key.
  std::string next_key();

 private:
  std::uint64_t next();

  std::uint64_t seed_;
  std::string prefix_;
  std::uint64_t counter_ = 0;
};

}  // namespace kelto::realtime
