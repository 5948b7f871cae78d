// Tree placement. The generator is our own (splitmix64), so the set is the same on every
// platform and compiler; positions are kept to millimetres and sizes to four decimals.
#include "trees.hpp"

#include "mesh.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <set>

namespace kd::models {
namespace {

constexpr std::uint64_t kSeed = 0x6b656c746f2d3834;  // "kelto-84"
constexpr double kOuter = 94.3;                      // centres within |x|, |z| <= this
constexpr double kYard = 24.8;                       // and outside the square |x|, |z| < this
constexpr double kNearest = 28.0;                    // the hand-placed nearest tree stays nearest
constexpr double kFarthest = 128.0;                  // and the hand-placed farthest stays farthest
constexpr double kMinSize = 0.81, kMaxSize = 1.48;   // strictly inside the hand-placed extremes
constexpr double kSpacing = 4.0;                     // between tree centres
constexpr double kCrownRadius = 1.6;                 // foliage radius per unit of size
constexpr double kClearMargin = 0.5;

// The hand-placed trees; the first is the first tree of the node list.
constexpr std::array<Tree, 5> kPlaced{{
    {-33.472, 66.339, 1.256},
    {-24.842, -12.605, 1.467},
    {-92.294, -89.469, 1.255},
    {-30.39, 85.011, 0.8002},
    {38.283, -27.954, 1.4952},
}};

// Ground points that must show open grass (the wilderness probe point).
constexpr std::array<std::array<double, 2>, 1> kOpenSpots{{{80, 0}}};

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) / double(1ULL << 53); }
};

bool over_any(const Tree& t, const std::vector<Footprint>& keep_clear) {
  const double reach = kCrownRadius * t.s + kClearMargin;
  for (const Footprint& r : keep_clear)
    if (t.x > r.x0 - reach && t.x < r.x1 + reach && t.z > r.z0 - reach && t.z < r.z1 + reach) return true;
  return false;
}

bool fits(const Tree& t, const std::vector<Tree>& placed, const std::set<std::string>& names,
          const std::vector<Footprint>& keep_clear) {
  const double distance = std::hypot(t.x, t.z);
  if (std::abs(t.x) < kYard && std::abs(t.z) < kYard) return false;
  if (distance <= kNearest || distance >= kFarthest || over_any(t, keep_clear)) return false;
  for (const auto& spot : kOpenSpots)
    if (std::hypot(t.x - spot[0], t.z - spot[1]) < kCrownRadius * t.s + kClearMargin) return false;
  for (const Tree& other : placed)
    if (std::hypot(t.x - other.x, t.z - other.z) < kSpacing) return false;
  return !names.contains(ground_name(t.x, t.z));
}

}  // namespace

std::string ground_name(double x, double z) {
  auto truncated = [](double v) { return std::to_string(static_cast<long>(std::trunc(v)) + 0L); };
  return truncated(x) + "_" + truncated(-z);
}

std::vector<Tree> tree_set(const std::vector<Footprint>& keep_clear) {
  std::vector<Tree> trees(kPlaced.begin(), kPlaced.end());
  std::set<std::string> names;
  for (const Tree& t : trees) names.insert(ground_name(t.x, t.z));
  SplitMix random{kSeed};
  while (trees.size() < kTreeCount) {
    Tree t{rounded(random.uniform(-kOuter, kOuter), 3), rounded(random.uniform(-kOuter, kOuter), 3),
           rounded(random.uniform(kMinSize, kMaxSize), 4)};
    if (!fits(t, trees, names, keep_clear)) continue;
    names.insert(ground_name(t.x, t.z));
    trees.push_back(t);
  }
  return trees;
}

}  // namespace kd::models
