// Shape generators: exact vertex and triangle counts, closed surfaces wound outward (every
// edge used once in each direction, positive volume close to the solid's), unit normals even
// for pieces rounded to half their thickness, and the ground-position names of trees.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <tuple>

#include "shapes.hpp"
#include "trees.hpp"

namespace kd::models {
namespace {

// Builds sample meshes and checks them against figures worked out from geometry. A table of shapes
// goes through one loop that compares counts, matches edges by position and sums a signed volume.
// The later tests each look at one property: normals, ring angles or tree names. They share helper
// functions but no state, so their order does not matter.
constexpr double kPi = std::numbers::pi;

using Key = std::tuple<long, long, long>;

// Generators repeat a position wherever normals or texture coordinates differ, and trigonometry
// may give the copies slightly different last digits. Rounding to a grid of 1e-7 gives such copies
// one key and also removes minus zero.
Key weld(Vec3 p) { return {std::lround(p.x * 1e7), std::lround(p.y * 1e7), std::lround(p.z * 1e7)}; }

// Sums the signed tetrahedra between the origin and each triangle. Outward winding counts
// positive, and parts outside the solid cancel, but only if the surface is closed.
double signed_volume(const Mesh& mesh) {
  double volume = 0;
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    const Vec3 a = mesh.vertices[mesh.indices[t]].position, b = mesh.vertices[mesh.indices[t + 1]].position,
               c = mesh.vertices[mesh.indices[t + 2]].position;
    volume += dot(a, cross(b, c)) / 6;
  }
  return volume;
}

// Counts each directed edge between welded positions; a closed, consistently wound surface
// uses every edge exactly once in each direction.
void expect_closed_and_consistent(const Mesh& mesh, const std::string& name) {
  std::map<std::pair<Key, Key>, int> edges;
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      const Key a = weld(mesh.vertices[mesh.indices[t + k]].position);
      const Key b = weld(mesh.vertices[mesh.indices[t + (k + 1) % 3]].position);
      ++edges[{a, b}];
    }
  // Both directions of an edge are separate keys, so a missing neighbour shows as an absent
  // reverse, and a flipped one as a doubled use.
  for (const auto& [edge, uses] : edges) {
    EXPECT_EQ(uses, 1) << name << ": an edge is used twice in one direction";
    auto reverse = edges.find({edge.second, edge.first});
    EXPECT_TRUE(reverse != edges.end() && reverse->second == 1) << name << ": an open or flipped edge";
  }
}

struct ShapeCase {
  std::string name;
  std::function<Mesh()> make;
  std::size_t vertices, triangles;
  double volume_min, volume_max;  // bounds of the enclosed volume
};

// Area of a regular polygon with corner radius r, as equal triangles from its centre: 4 sides and
// r = 1 give 4 / 2 * sin(90°) = 2.
double prism_area(int sides, double r) { return sides / 2.0 * r * r * std::sin(2 * kPi / sides); }

TEST(Shapes, CountsClosureWindingAndVolume) {
  // The cones are 3 high, so area * 3 / 3 leaves just the base area as their volume.
  const ShapeCase cases[] = {
      {"box",
       [] {
         return box({2, 3, 4});
       },
       24, 12, 24 - 1e-9, 24 + 1e-9},
      {"cylinder 10 flat", [] { return flat_cylinder(10, 1, 2, 18); }, 60, 36, 2 * prism_area(10, 1) - 1e-9,
       2 * prism_area(10, 1) + 1e-9},
      {"cylinder 8 flat", [] { return flat_cylinder(8, 0.5, 3, 0); }, 48, 28, 3 * prism_area(8, 0.5) - 1e-9,
       3 * prism_area(8, 0.5) + 1e-9},
      {"cone 10 flat", [] { return flat_cone(10, 1, 3, 18); }, 40, 18, prism_area(10, 1) - 1e-9,
       prism_area(10, 1) + 1e-9},
      {"cone 9 flat", [] { return flat_cone(9, 1, 3, -90); }, 36, 16, prism_area(9, 1) - 1e-9, prism_area(9, 1) + 1e-9},
      {"cylinder 16 smooth", [] { return smooth_cylinder(16, 1, 2, 0); }, 66, 60, 2 * prism_area(16, 1) - 1e-9,
       2 * prism_area(16, 1) + 1e-9},
      {"cone 3 smooth", [] { return smooth_cone(3, 1, 3, -90); }, 7, 4, prism_area(3, 1) - 1e-9,
       prism_area(3, 1) + 1e-9},
      {"cone 4 smooth", [] { return smooth_cone(4, 1, 3, 0); }, 9, 6, prism_area(4, 1) - 1e-9, prism_area(4, 1) + 1e-9},
      {"cone 8 smooth", [] { return smooth_cone(8, 1, 3, 0); }, 17, 14, prism_area(8, 1) - 1e-9,
       prism_area(8, 1) + 1e-9},
      {"cone 10 smooth", [] { return smooth_cone(10, 1, 3, 18); }, 21, 18, prism_area(10, 1) - 1e-9,
       prism_area(10, 1) + 1e-9},
      {"sphere 20 x 12", [] { return uv_sphere(1, 20, 12); }, 271, 440, 0.95 * 4 / 3 * kPi, 4 / 3.0 * kPi},
      {"rounded box flat",
       [] {
         return rounded_box({1, 2, 3}, 0.2, false);
       },
       216, 108, 6 - 8 * 0.2 * 0.2 * 0.2 - 0.3, 6},
      {"rounded box smooth",
       [] {
         // The 82 vertices are 28 for each cap and 26 for the band: two rows of 12, plus 2 copies
         // where the texture wraps.
         return rounded_box({0.4, 0.44, 0.34}, 0.08, true);
       },
       82, 108, 0.4 * 0.44 * 0.34 * 0.8, 0.4 * 0.44 * 0.34},
  };
  for (const ShapeCase& c : cases) {
    const Mesh mesh = c.make();
    EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.name;
    EXPECT_EQ(mesh.indices.size() / 3, c.triangles) << c.name;
    expect_closed_and_consistent(mesh, c.name);
    const double volume = signed_volume(mesh);
    EXPECT_GE(volume, c.volume_min) << c.name << " (negative means wound inward)";
    EXPECT_LE(volume, c.volume_max) << c.name;
  }
}

TEST(Shapes, NormalsAreUnitAndOutwardEvenWhenRoundedToHalfTheThickness) {
  // The first two boxes have a radius of half their thinnest side, so some quads have no width and
  // a cross product could not give their normal.
  const Mesh cases[] = {rounded_box({0.05, 0.06, 0.03}, 0.015, false), rounded_box({0.025, 0.2, 0.2}, 0.0125, false),
                        rounded_box({0.4, 0.44, 0.34}, 0.08, true), uv_sphere(0.3, 20, 12),
                        smooth_cone(3, 0.2, 0.5, -90)};
  for (const Mesh& mesh : cases) {
    for (const Vertex& v : mesh.vertices) {
      EXPECT_NEAR(std::sqrt(dot(v.normal, v.normal)), 1.0, 1e-12);
      // This works because each shape is convex and has the origin inside.
      EXPECT_GE(dot(v.normal, v.position), -1e-12) << "normal points inward";
    }
  }
}

TEST(Shapes, SmoothRoundedBoxSharesNormalsAcrossItsTextureSeams) {
  const Mesh mesh = rounded_box({0.34, 0.28, 0.3}, 0.08, true);
  std::map<Key, Vec3> normals;
  for (const Vertex& v : mesh.vertices) {
    // emplace keeps the first normal at a position; later copies are compared with it.
    auto [it, fresh] = normals.emplace(weld(v.position), v.normal);
    if (!fresh) {
      EXPECT_NEAR(dot(it->second, v.normal), 1.0, 1e-12);
    }
  }
  // Four levels on three axes give 64 points, less the 8 with no outer level.
  EXPECT_EQ(normals.size(), 56u);  // the 56 distinct corners of two-segment rounding
}

TEST(Shapes, RingsStartAtTheirFirstAngle) {
  const Mesh crown = flat_cone(9, 1, 2, -90);  // one corner toward -z
  bool toward_minus_z = false;
  for (const Vertex& v : crown.vertices)
    toward_minus_z |= std::abs(v.position.x) < 1e-12 && std::abs(v.position.z + 1) < 1e-12;
  EXPECT_TRUE(toward_minus_z);
  // Corners lie 36° apart from 18°, so the third is at 90° (+z) and the eighth at 270° (-z).
  const Mesh post = flat_cylinder(10, 1, 2, 18);  // two corners on the z axis
  int on_z = 0;
  // Side vertices share these positions, so the upward normal picks out the top cap alone.
  for (const Vertex& v : post.vertices) on_z += std::abs(v.position.x) < 1e-12 && v.position.y > 0 && v.normal.y > 0.5;
  EXPECT_EQ(on_z, 2);
}

TEST(Trees, GroundNamesTruncateTowardZeroAndNeverReadMinusZero) {
  // The second number is minus z, so 85.011 gives -85. Truncating -0.5 gives minus zero, which the
  // integer cast turns into plain 0.
  const std::tuple<double, double, const char*> cases[] = {
      {-24.842, -12.605, "-24_12"}, {-30.39, 85.011, "-30_-85"}, {38.283, -27.954, "38_27"}, {-0.5, 0.4, "0_0"}};
  for (const auto& [x, z, name] : cases) EXPECT_EQ(ground_name(x, z), name);
}

}  // namespace
}  // namespace kd::models
