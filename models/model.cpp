// Model assembly helpers: material look-up by name and tool-style mesh names.
#include "model.hpp"

#include <cstdio>
#include <stdexcept>

namespace kd::models {

// Names become indices by linear search: a material name gives its first match or throws, and a
// mesh kind finds its running count, which numbers the mesh before the node is appended.
int Model::material(const std::string& name) const {
  for (std::size_t k = 0; k < materials.size(); ++k)
    if (materials[k].name == name) return static_cast<int>(k);
  throw std::invalid_argument("unknown material " + name);
}

int Model::add_piece(const std::string& name, const std::string& material_name, Mesh mesh, const std::string& kind,
                     Vec3 translation) {
  int* count = nullptr;
  for (auto& [k, n] : kind_counts_)
    if (k == kind) count = &n;
  if (!count) count = &kind_counts_.emplace_back(kind, 0).second;
  std::string mesh_name = kind;
  // With first_mesh_number 0, the first "Cube" gets number 0 and no suffix, the second ".001";
  // with 1, the first already gets ".001".
  if (const int number = *count + first_mesh_number; number > 0) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
    mesh_name += suffix;
  }
  ++*count;
  Node node;
  node.name = name;
  node.mesh = std::move(mesh);
  node.mesh_name = std::move(mesh_name);
  node.material = material(material_name);
  node.translation = translation;
  nodes.push_back(std::move(node));
  return static_cast<int>(nodes.size() - 1);
}

}  // namespace kd::models
