// The character: a blocky figure facing +z with its origin on the ground between the feet.
// Limb nodes sit at their joints with their boxes hanging below, so a limb swings from the
// shoulder or hip; the shirt material's name is what the room page tints per avatar.
#include "character.hpp"

#include "shapes.hpp"

namespace kd::models {
namespace {

constexpr double kRoughness = 0.75;
constexpr double kRounding = 0.03;
constexpr double kEyeRounding = 0.015;  // half the eye piece's depth
constexpr double kEyeSpacing = 0.07;    // each eye's distance from the face's middle
constexpr double kEyeRaise = 0.02;      // above the head's centre

struct Part {
  const char* name;
  const char* material;
  Vec3 joint;  // node translation
  Vec3 size;
  Vec3 mesh_offset;  // box centre relative to the node
};

constexpr double kArmDrop = -(0.195 + 0.585) / 2;
constexpr double kLegDrop = -(0.155 + 0.465) / 2;

// Children of the root in their file order.
constexpr Part kParts[] = {
    {"ArmL", "Shirt_TINT", {-0.52, 1.59, 0}, {0.11, 0.39, 0.12}, {0, kArmDrop, 0}},
    {"ArmR", "Shirt_TINT", {0.52, 1.59, 0}, {0.11, 0.39, 0.12}, {0, kArmDrop, 0}},
    {"FootL", "Shoe", {-0.2, 0.08, 0.06}, {0.14, 0.09, 0.22}, {}},
    {"FootR", "Shoe", {0.2, 0.08, 0.06}, {0.14, 0.09, 0.22}, {}},
    {"Head", "Skin", {0, 1.95, 0}, {0.3, 0.29, 0.29}, {}},
    {"Hips", "Pants", {0, 0.72, 0}, {0.31, 0.15, 0.18}, {}},
    {"LegL", "Pants", {-0.2, 0.73, 0}, {0.13, 0.31, 0.15}, {0, kLegDrop, 0}},
    {"LegR", "Pants", {0.2, 0.73, 0}, {0.13, 0.31, 0.15}, {0, kLegDrop, 0}},
    {"Torso", "Shirt_TINT", {0, 1.15, 0}, {0.35, 0.4, 0.19}, {}},
};

constexpr double kHeadDepth = 0.29;
constexpr Vec3 kEyeSize{0.05, 0.06, 0.03};

struct Colour {
  const char* name;
  double r, g, b;
};

constexpr Colour kMaterials[] = {
    {"Shirt_TINT", 0.42, 0.48, 1.0}, {"Shoe", 0.12, 0.12, 0.14},  {"Eye", 0.10, 0.10, 0.10},
    {"Skin", 0.94, 0.78, 0.63},      {"Pants", 0.22, 0.24, 0.35},
};

}  // namespace

Model build_character() {
  Model model;
  model.first_mesh_number = 1;
  for (const Colour& c : kMaterials)
    model.materials.push_back({.name = c.name, .base_color = {c.r, c.g, c.b, 1}, .roughness = kRoughness});
  model.nodes.push_back({.name = "RadidEzez"});
  model.roots = {0};
  auto add_child = [&](int parent, const char* name, const char* material, Mesh mesh, Vec3 translation) {
    const int node = model.add_piece(name, material, std::move(mesh), "Cube", translation);
    model.nodes[parent].children.push_back(node);
    return node;
  };
  for (const Part& part : kParts) {
    const int node = add_child(0, part.name, part.material,
                               translated(rounded_box(part.size, kRounding, false), part.mesh_offset), part.joint);
    if (std::string_view(part.name) != "Head") continue;
    // The eyes sit half sunk into the head's +z face, the face side of the figure.
    const double face_z = kHeadDepth / 2;
    add_child(node, "Eye0", "Eye", rounded_box(kEyeSize, kEyeRounding, false), {-kEyeSpacing, kEyeRaise, face_z});
    add_child(node, "Eye1", "Eye", rounded_box(kEyeSize, kEyeRounding, false), {kEyeSpacing, kEyeRaise, face_z});
  }
  return model;
}

}  // namespace kd::models
