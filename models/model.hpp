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
  std::array<double, 4> baseColor{1, 1, 1, 1};  // linear RGB and alpha
  double metallic = 0;
  double roughness = 1;
  std::optional<Vec3> emissive;
  std::optional<double> emissiveStrength;  // written as KHR_materials_emissive_strength
  bool blend = false;
};

struct Node {
  std::string name;
  std::optional<Mesh> mesh;
  std::string meshName;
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
  int firstMeshNumber = 0;  // 1 when the first mesh of a kind is already "Cube.001"

  int material(const std::string& name) const;
  // Appends a node with a mesh and returns its index; the mesh is named after its shape
  // kind in the modelling tools' way ("Cube", "Cube.001", ...).
  int addPiece(const std::string& name, const std::string& materialName, Mesh mesh, const std::string& kind,
               Vec3 translation);

 private:
  std::vector<std::pair<std::string, int>> kindCounts_;
};

}  // namespace kd::models
