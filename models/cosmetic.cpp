// Cosmetic shapes and materials. Cones keep one base vertex where each model expects it:
// the 3-sided membrane's first corner toward -z, the 10-sided tail's on the z axis.
#include "cosmetic.hpp"

#include <algorithm>
#include <stdexcept>

#include "shapes.hpp"

namespace kd::models {
namespace {

// Supplies primitive shapes and named materials, then turns a list of pieces into a model. Each
// shape function pairs a mesh with the name stem that assemble later passes to add_piece. The
// material table is built once and shared, and a model receives copies of just the entries it
// names. Pieces become root nodes in list order.
constexpr int kSphereSegments = 20, kSphereRings = 12;
constexpr int kCylinderSides = 16;
constexpr double kSmoothRounding = 0.08;
constexpr double kDefaultRoughness = 0.6;

// Angles are in degrees. With three sides the corners step by 120 from -90, giving -90, 30 and
// 150; with ten they step by 36 from 18, so the third lands on 90 and the eighth on 270.
double cone_first_angle(int sides) {
  switch (sides) {
    case 3:
      return -90;
    case 10:
      return 18;
    default:
      return 0;
  }
}

std::vector<Material> material_table() {
  auto matte = [](const char* name, double r, double g, double b) {
    return Material{.name = name, .base_color = {r, g, b, 1}, .roughness = kDefaultRoughness};
  };
  std::vector<Material> table{
      matte("CatFur", 0.10, 0.10, 0.12),   matte("CatPink", 0.95, 0.55, 0.60),  matte("EyeW", 0.98, 0.98, 0.98),
      matte("EyeB", 0.05, 0.05, 0.06),     matte("DragBody", 0.85, 0.20, 0.16), matte("DragBelly", 0.98, 0.85, 0.50),
      matte("DragWing", 0.50, 0.10, 0.10), matte("PgBlack", 0.12, 0.13, 0.18),  matte("PgWhite", 0.97, 0.97, 0.98),
      matte("PgOrange", 0.98, 0.60, 0.15), matte("BatMemb", 0.35, 0.12, 0.50),  matte("BatBone", 0.12, 0.10, 0.15),
  };
  table.push_back({.name = "RbBody", .base_color = {0.85, 0.90, 0.95, 1}, .metallic = 0.7, .roughness = 0.3});
  table.push_back({.name = "RbGlow",
                   .base_color = {0.20, 0.85, 0.90, 1},
                   .roughness = kDefaultRoughness,
                   .emissive = Vec3{0.2222, 0.9444, 1.0},
                   .emissive_strength = 1.8});
  // The alpha of 0.92 needs blend set as well, because glTF treats a material as opaque unless its
  // alpha mode says otherwise.
  table.push_back({.name = "SlimeBody", .base_color = {0.30, 0.62, 0.95, 0.92}, .roughness = 0.25, .blend = true});
  table.push_back({.name = "AngelFeather", .base_color = {0.98, 0.98, 1.00, 1}, .roughness = 0.4});
  table.push_back({.name = "FairyWing",
                   .base_color = {0.60, 0.85, 1.00, 0.55},
                   .roughness = 0.1,
                   .emissive = Vec3{0.24, 0.34, 0.40},
                   .blend = true});
  return table;
}

}  // namespace

Shape sphere(double radius) { return {uv_sphere(radius, kSphereSegments, kSphereRings), "Sphere"}; }

Shape cone(int sides, double radius, double height) {
  return {smooth_cone(sides, radius, height, cone_first_angle(sides)), "Cone"};
}

Shape cylinder(double radius, double height) {
  return {smooth_cylinder(kCylinderSides, radius, height, 0), "Cylinder"};
}

// The third argument selects the mesh-building overload, so this wrapper does not call itself.
Shape rounded_box(Vec3 size, double rounding) { return {kd::models::rounded_box(size, rounding, false), "Cube"}; }

Shape smooth_rounded_box(Vec3 size) { return {kd::models::rounded_box(size, kSmoothRounding, true), "Cube"}; }

Model assemble(std::initializer_list<const char*> materials, std::vector<Piece> pieces) {
  static const std::vector<Material> table = material_table();
  Model model;
  for (const char* name : materials) {
    auto found = std::find_if(table.begin(), table.end(), [&](const Material& m) { return m.name == name; });
    // A misspelt name stops the build here instead of producing a model that lacks a material.
    if (found == table.end()) throw std::invalid_argument(std::string("unknown material ") + name);
    model.materials.push_back(*found);
  }
  for (Piece& piece : pieces) {
    const int node =
        model.add_piece(piece.name, piece.material, std::move(piece.shape.mesh), piece.shape.kind, piece.centre);
    // Scale and rotation are set through the returned index; an empty optional stays empty, and
    // the writer then omits that property.
    model.nodes[node].scale = piece.scale;
    model.nodes[node].rotation = piece.rotation;
    model.roots.push_back(node);
  }
  return model;
}

}  // namespace kd::models
