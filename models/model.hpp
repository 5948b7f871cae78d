// A model as the glTF writer takes it: materials, nodes that each own at most one mesh,
// and the scene's root nodes. Builders append nodes in the order the file must list them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mesh.hpp"

namespace kd::models {

struct Material {
  std::string name;
  std::array<double, 4> base_color{1, 1, 1, 1};  // linear RGB and alpha
  double metallic = 0;
  double roughness = 1;
  std::optional<Vec3> emissive;
  std::optional<double> emissive_strength;  // written as KHR_materials_emissive_strength
  bool blend = false;
};

struct Node {
  std::string name;
  std::optional<Mesh> mesh;
  std::string mesh_name;
  int material = -1;
  Vec3 translation;
  std::optional<std::array<double, 4>> rotation;  // quaternion x, y, z, w
  std::optional<Vec3> scale;
  std::vector<int> children;
};

struct Model {
  std::vector<Material> materials;
  std::vector<Node> nodes;
  std::vector<int> roots;
  int first_mesh_number = 0;  // 1 when the first mesh of a kind is already "Cube.001"

  int material(const std::string& name) const;
  // Appends a node with a mesh and returns its index; the mesh is named after its shape
  // kind in the modelling tools' way ("Cube", "Cube.001", ...).
  int add_piece(const std::string& name, const std::string& material_name, Mesh mesh, const std::string& kind,
                Vec3 translation);

 private:
  std::vector<std::pair<std::string, int>> kind_counts_;
};

}  // namespace kd::models
