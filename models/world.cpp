// The world: 325 pieces on a 240 m square of grass. Piece centres and sizes are the inn's
// floor plan in metres, y up, origin at the centre of the inn's ground floor, front toward +z.
#include "world.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <string>

#include "shapes.hpp"
#include "trees.hpp"

namespace kd::models {
namespace {

constexpr double kRoughness = 0.85;
// Ten sides are 36° apart, so starting at 18° puts vertices at 18 + 2 × 36 = 90° and 18 + 7 × 36 =
// 270°.
constexpr double kRingFirst10 = 18;      // 10-sided rings: two vertices on the z axis
constexpr double kRingFirstTrunk = 0;    // 8-sided trunks
constexpr double kRingFirstCrown = -90;  // 9-sided crowns: one vertex toward -z

struct Colour {
  const char* name;
  double r, g, b;
};

// Pieces refer to these by name, so a string here must match the one used in the tables and calls
// below. Alpha is not stored; build_world sets it to 1.
constexpr Colour kMaterials[] = {
    {"Grass", 0.30, 0.52, 0.24},     {"WoodFloor", 0.56, 0.39, 0.23}, {"Wall", 0.82, 0.74, 0.57},
    {"WoodDark", 0.34, 0.22, 0.13},  {"Roof", 0.30, 0.16, 0.14},      {"BedWood", 0.40, 0.26, 0.15},
    {"BedFabric", 0.86, 0.26, 0.32}, {"Bar", 0.38, 0.24, 0.12},       {"Stool", 0.52, 0.32, 0.16},
    {"Fence", 0.46, 0.31, 0.17},     {"Trunk", 0.35, 0.24, 0.14},     {"Trail", 0.46, 0.34, 0.20},
    {"Foliage", 0.16, 0.40, 0.19},
};

// The size is the full extent, not the half: Inn_FloorG, centred at y 0.05 and 0.2 thick, runs
// from -0.05 to 0.15.
struct BoxPiece {
  const char* name;
  const char* material;
  Vec3 centre, size;
};

// The storeys stack by their numbers alone. Ground walls span y 0 to 3.6, upper walls 5 ± 1.4 =
// 3.6 to 6.4, and Inn_Roof starts at 6.55 - 0.15 = 6.4. Changing one wall height means moving all
// that rests on it.
constexpr BoxPiece kInnShell[] = {
    {"Inn_FloorG", "WoodFloor", {0, 0.05, 0}, {12.4, 0.2, 12.4}},
    {"Inn_WallBack", "Wall", {0, 1.8, -6}, {12.4, 3.6, 0.3}},
    {"Inn_WallLeft", "Wall", {-6, 1.8, 0}, {0.3, 3.6, 12.4}},
    {"Inn_WallRight", "Wall", {6, 1.8, 0}, {0.3, 3.6, 12.4}},
    {"Inn_WallFrontL", "Wall", {-4.2, 1.8, 6}, {3.6, 3.6, 0.3}},
    {"Inn_WallFrontR", "Wall", {4.2, 1.8, 6}, {3.6, 3.6, 0.3}},
    {"Inn_LintelFront", "Wall", {0, 3.3, 6}, {3.2, 0.6, 0.3}},
    {"Inn_Slab", "WoodFloor", {0, 3.6, -3}, {12.4, 0.25, 6.4}},
    {"Up_WallBack", "Wall", {0, 5, -6}, {12.4, 2.8, 0.3}},
    {"Up_WallLeft", "Wall", {-6, 5, -3}, {0.3, 2.8, 6.4}},
    {"Up_WallRight", "Wall", {6, 5, -3}, {0.3, 2.8, 6.4}},
    {"Up_RailL", "WoodDark", {-3.5, 4.1, 0}, {5, 1, 0.2}},
    {"Up_RailR", "WoodDark", {4.5, 4.1, 0}, {3, 1, 0.2}},
    {"Inn_Roof", "Roof", {0, 6.55, -3}, {13.2, 0.3, 7.2}},
    {"Inn_RoofFront", "Roof", {0, 5.4, 3}, {13.2, 0.3, 6.2}},
};

// Each bed layer sinks a little into the one below, which leaves no gap: the frame ends at y 4.2,
// the mattress spans 4.125 to 4.475 and the pillow starts at 4.4.
constexpr BoxPiece kBedroom[] = {
    {"Bed_Frame", "BedWood", {-3.5, 3.95, -4.2}, {2.4, 0.5, 3.4}},
    {"Bed_Mattress", "BedFabric", {-3.5, 4.3, -4.2}, {2.2, 0.35, 3.2}},
    {"Bed_Pillow", "Wall", {-3.5, 4.55, -5.4}, {1.6, 0.3, 0.8}},
    {"Nightstand", "BedWood", {-1.6, 4, -5.4}, {0.8, 0.8, 0.8}},
};

constexpr BoxPiece kBar[] = {
    {"BarCounter", "Bar", {3.2, 0.9, 3.4}, {5.2, 1.7, 1.2}},
    {"BarTop", "WoodDark", {3.2, 1.78, 3.4}, {5.6, 0.15, 1.5}},
    {"BarShelf", "WoodDark", {5.4, 1.6, 4.6}, {1, 2.6, 0.4}},
};

constexpr BoxPiece kYardFurniture[] = {
    {"Bench1", "WoodDark", {10, 0.45, -10}, {3, 0.5, 0.7}},
    {"Bench2", "WoodDark", {12, 0.45, 8}, {0.7, 0.5, 3}},
};

// These rows serve twice, as visible strips and as the rectangles add_trees hands to tree_set, so
// moving a trail can also change the trees.
constexpr BoxPiece kTrails[] = {
    {"Trail_Main", "Trail", {0, 0.02, 40}, {4, 0.04, 44}},
    {"Trail_A", "Trail", {-24, 0.02, 58}, {40, 0.04, 4}},
    {"Trail_B", "Trail", {26, 0.02, 66}, {4, 0.04, 52}},
};

constexpr int kSteps = 9;
constexpr double kBarStoolX0 = 1.4, kBarStoolStep = 1.2, kBarStoolZ = 2.4;
constexpr double kTables[][2] = {{-3.5, 2}, {-3.2, 4.6}, {0.2, 4.7}};
// The order fixes the last number in the stool names: Stool_1_0 is table 1 at (-3.2, 4.6) shifted
// by (1.5, 0), so it stands at (-1.7, 4.6).
constexpr double kTableStoolOffsets[][2] = {{1.5, 0}, {0, -1.5}, {-1.5, 0}, {0, 1.5}};

constexpr double kYardHalf = 20, kPostSpacing = 2, kGateHalf = 4;
constexpr double kPostRadius = 0.12, kPostHeight = 1.4;
constexpr double kRailY = 1, kRailHeight = 0.14, kRailThickness = 0.12, kRailOverhang = 0.1;

constexpr Vec3 kFirePit{-10, 0.15, -8};
constexpr double kLogRadius = 2.4;
constexpr double kLogAngles[] = {0, -60, -120, 180, 120, 60};

Vec3 snapped(Vec3 v) { return {rounded(v.x, 6), rounded(v.y, 6), rounded(v.z, 6)}; }

// Cuts toward zero, so it suits coordinates that fall on whole metres. Going through an integer
// also turns the -0.0 that comes from negating z = 0 into "0", not "-0".
std::string int_text(double v) { return std::to_string(static_cast<long>(std::trunc(v))); }

struct WorldBuilder {
  Model model;
  std::set<std::string> names;

  // Blender-style unique names: a second piece of the same name gets ".001".
  std::string unique(std::string name) {
    // Tries the bare name, then .001, .002 and so on until one is free. Two fence sides meet at x
    // -20, z -20, so the post built second becomes FPost_-20_20.001.
    std::string candidate = name;
    for (int k = 1; names.contains(candidate); ++k) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%03d", k);
      candidate = name + suffix;
    }
    // The final name is stored, suffix included, so a later piece that asks for that exact text is
    // also moved on to a free one.
    names.insert(candidate);
    return candidate;
  }
  void box(const std::string& name, const char* material, Vec3 centre, Vec3 size) {
    // The qualified name is needed: inside this struct a plain box would find this member instead
    // of the free function that makes the mesh.
    model.add_piece(unique(name), material, kd::models::box(size), "Cube", snapped(centre));
  }
  void cylinder(const std::string& name, const char* material, Vec3 centre, double radius, double height) {
    model.add_piece(unique(name), material, flat_cylinder(10, radius, height, kRingFirst10), "Cylinder",
                    snapped(centre));
  }
  void boxes(const auto& pieces) {
    for (const BoxPiece& p : pieces) box(p.name, p.material, p.centre, p.size);
  }
};

// Each step is 0.36 high but rises 0.4, leaving 0.04 open between steps, while the 0.9 depth
// overlaps the 0.667 advance. The last one, k = 8, is centred at y 3.42 with its top at 3.6, z
// -0.833. The 2.0 keeps the division from being done in integers.
void add_stair(WorldBuilder& w) {
  for (int k = 0; k < kSteps; ++k)
    w.box("Stair_" + std::to_string(k), "WoodDark", {4.3, 0.22 + 0.4 * k, 4.5 - 2.0 * k / 3}, {2.4, 0.36, 0.9});
}

void add_bar_stools(WorldBuilder& w) {
  for (int k = 0; k < 4; ++k)
    w.cylinder("BarStool_" + std::to_string(k), "Stool", {kBarStoolX0 + kBarStoolStep * k, 0.75, kBarStoolZ}, 0.28,
               1.5);
  // A separate loop keeps the four stools together in node order, ahead of their tops. The tops
  // start at 1.49, just inside the stools, which end at 1.5.
  for (int k = 0; k < 4; ++k)
    w.cylinder("BarStoolTop_" + std::to_string(k), "BedFabric", {kBarStoolX0 + kBarStoolStep * k, 1.55, kBarStoolZ},
               0.34, 0.12);
}

void add_tables(WorldBuilder& w) {
  // The bounds 3 and 4 in this function are written out, so a new row in kTables or
  // kTableStoolOffsets has no effect until they change too.
  for (int t = 0; t < 3; ++t)
    w.cylinder("Table_" + std::to_string(t), "WoodDark", {kTables[t][0], 0.75, kTables[t][1]}, 0.7, 1.5);
  for (int t = 0; t < 3; ++t)
    w.cylinder("TableTop_" + std::to_string(t), "WoodFloor", {kTables[t][0], 1.55, kTables[t][1]}, 1.0, 0.14);
  for (int t = 0; t < 3; ++t)
    for (int s = 0; s < 4; ++s)
      w.cylinder("Stool_" + std::to_string(t) + "_" + std::to_string(s), "Stool",
                 {kTables[t][0] + kTableStoolOffsets[s][0], 0.55, kTables[t][1] + kTableStoolOffsets[s][1]}, 0.24, 1.1);
}

// One side of the fence: its posts every 2 m from (x0, z0) to (x1, z1), then its rail.
void add_fence_side(WorldBuilder& w, double x0, double z0, double x1, double z1) {
  // Counts both ends: 40 m gives 20 gaps and 21 posts, 16 m gives 9. A side must be long enough
  // for two posts, since f divides by posts - 1.
  const int posts = static_cast<int>(std::lround(std::hypot(x1 - x0, z1 - z0) / kPostSpacing)) + 1;
  for (int k = 0; k < posts; ++k) {
    const double f = double(k) / (posts - 1);
    const double x = x0 + (x1 - x0) * f, z = z0 + (z1 - z0) * f;
    // The second number in the name is -z, so a post at z = 20 is labelled -20. Corner posts are
    // built by both sides that meet there, hence the call to unique.
    w.model.add_piece(w.unique("FPost_" + int_text(x) + "_" + int_text(-z)), "Fence",
                      flat_cylinder(10, kPostRadius, kPostHeight, kRingFirst10), "Cylinder",
                      snapped({x, kPostHeight / 2, z}));
  }
  // The rail box is never turned, so a side must run along x or z. The exact comparison works
  // because callers pass the same constant for both ends.
  const bool along_x = z0 == z1;
  const double length = std::hypot(x1 - x0, z1 - z0) + 2 * kRailOverhang;
  // The rail's name runs from the end post at the lower x, or at the larger z on a side wall.
  const std::string name = "FRail_" + int_text(std::min(x0, x1)) + "_" + int_text(-std::max(z0, z1)) + "_" +
                           int_text(std::max(x0, x1)) + "_" + int_text(-std::min(z0, z1));
  w.box(name, "Fence", {(x0 + x1) / 2, kRailY, (z0 + z1) / 2},
        along_x ? Vec3{length, kRailHeight, kRailThickness} : Vec3{kRailThickness, kRailHeight, length});
}

// The order decides which of two posts at a shared corner keeps the plain name. The front is split
// at x = ±4, leaving an 8 m opening that Trail_Main passes through.
void add_fence(WorldBuilder& w) {
  const double h = kYardHalf;
  add_fence_side(w, -h, h, -h, -h);         // west, from the front to the back
  add_fence_side(w, h, h, h, -h);           // east
  add_fence_side(w, -h, -h, h, -h);         // back
  add_fence_side(w, -h, h, -kGateHalf, h);  // front left of the opening
  add_fence_side(w, kGateHalf, h, h, h);    // front right
}

void add_fire_place(WorldBuilder& w) {
  w.cylinder("FirePit", "WoodDark", kFirePit, 1.1, 0.3);
  // Fire shares the red BedFabric material, so recolouring the bed recolours the flame.
  w.model.add_piece(w.unique("Fire"), "BedFabric", flat_cone(10, 0.6, 1.1, kRingFirst10), "Cone",
                    {kFirePit.x, 0.7, kFirePit.z});
  // Logs sit on a circle of radius 2.4 but are not turned to follow it; each keeps its long side
  // along x. Log_5, at 60°, lands at x -10 + 1.2 = -8.8, z -8 + 2.078 = -5.922.
  for (int k = 0; k < 6; ++k) {
    const double angle = kLogAngles[k] * std::numbers::pi / 180;
    w.box("Log_" + std::to_string(k), "Trunk",
          {kFirePit.x + kLogRadius * std::cos(angle), 0.35, kFirePit.z + kLogRadius * std::sin(angle)},
          {1.6, 0.5, 0.5});
  }
}

void add_trees(WorldBuilder& w) {
  // Footprints are listed as low x, high x, low z, high z. Trail_Main, centred at z 40 and 44
  // long, becomes -2, 2, 18, 62.
  std::vector<Footprint> trails;
  for (const BoxPiece& p : kTrails)
    trails.push_back(
        {p.centre.x - p.size.x / 2, p.centre.x + p.size.x / 2, p.centre.z - p.size.z / 2, p.centre.z + p.size.z / 2});
  for (const Tree& t : tree_set(trails)) {
    const std::string suffix = ground_name(t.x, t.z);
    // The scale s multiplies radius, height and centre alike, so proportions hold. The centre at
    // 1.4 s is half the 2.8 s height, which keeps the trunk's foot at y 0 for any s.
    w.model.add_piece(w.unique("TreeT_" + suffix), "Trunk", flat_cylinder(8, 0.3 * t.s, 2.8 * t.s, kRingFirstTrunk),
                      "Cylinder", snapped({t.x, 1.4 * t.s, t.z}));
    w.model.add_piece(w.unique("TreeF_" + suffix), "Foliage", flat_cone(9, 1.6 * t.s, 3.4 * t.s, kRingFirstCrown),
                      "Cone", snapped({t.x, 3.7 * t.s, t.z}));
  }
}

}  // namespace

// The call order here is the order of the nodes, and it also settles which of two equal names gets
// a suffix, so reordering calls can change the model's content.
Model build_world() {
  WorldBuilder w;
  for (const Colour& c : kMaterials)
    w.model.materials.push_back({.name = c.name, .base_color = {c.r, c.g, c.b, 1}, .roughness = kRoughness});
  // Centred at -0.1 and 0.2 thick, so the top of the grass is y = 0, the level the other heights
  // are measured from.
  w.box("Ground", "Grass", {0, -0.1, 0}, {240, 0.2, 240});
  w.boxes(kInnShell);
  add_stair(w);
  w.boxes(kBedroom);
  w.boxes(kBar);
  add_bar_stools(w);
  add_tables(w);
  add_fence(w);
  add_fire_place(w);
  w.boxes(kYardFurniture);
  w.boxes(kTrails);
  add_trees(w);
  // Runs last because it lists the nodes that exist at this point; a piece added afterwards would
  // not become a root.
  for (std::size_t k = 0; k < w.model.nodes.size(); ++k) w.model.roots.push_back(static_cast<int>(k));
  return w.model;
}

}  // namespace kd::models
