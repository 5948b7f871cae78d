// The wilderness trees: five placed by hand and the rest from a fixed-seed generator that
// keeps every tree inside the wilderness ring, off the trails and clear of the open spots.
#pragma once

#include <string>
#include <vector>

namespace kd::models {

struct Tree {
  double x, z;  // ground position of the trunk's axis
  double s;     // size factor; every measure of the tree scales with it
};

// A ground rectangle that no crown may reach over (the trails).
struct Footprint {
  double x0, x1, z0, z1;
};

constexpr int kTreeCount = 84;

std::vector<Tree> tree_set(const std::vector<Footprint>& keep_clear);

// The name suffix: x and minus z, truncated toward zero ("-24_12").
std::string ground_name(double x, double z);

}  // namespace kd::models
