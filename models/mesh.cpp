// Mesh building blocks: vertex adding with the 16-bit index limit, and winding that
// follows the normals so every shape faces outward without per-shape care.
#include "mesh.hpp"

#include <cmath>
#include <stdexcept>

namespace kd::models {

// Provides the vector arithmetic and the mesh operations that shapes are built from. Vertices are
// added first, and the indices returned by add are then passed to triangle or fan, which look up
// positions and normals by them without a range check.
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vec3 normalized(Vec3 v) {
  const double length = std::sqrt(dot(v, v));
  return length > 0 ? v * (1 / length) : v;
}

double rounded(double v, int decimals) {
  double scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  return std::round(v * scale) / scale;
}

std::uint16_t Mesh::add(const Vertex& vertex) {
  // The highest index handed out is 65534, since glTF reserves 65535 in 16-bit index data.
  if (vertices.size() >= 0xFFFF) throw std::length_error("mesh exceeds 16-bit indices");
  vertices.push_back(vertex);
  return static_cast<std::uint16_t>(vertices.size() - 1);
}

void Mesh::triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  const Vec3 pa = vertices[a].position, pb = vertices[b].position, pc = vertices[c].position;
  const Vec3 facing = vertices[a].normal + vertices[b].normal + vertices[c].normal;
  // A negative dot product means the corners run clockwise against their summed normals; swapping
  // two reverses the winding.
  if (dot(cross(pb - pa, pc - pa), facing) < 0) std::swap(b, c);
  indices.insert(indices.end(), {a, b, c});
}

void Mesh::fan(const std::vector<std::uint16_t>& corners) {
  // Five corners give triangles 0-1-2, 0-2-3 and 0-3-4; fewer than three give none.
  for (std::size_t k = 1; k + 1 < corners.size(); ++k) triangle(corners[0], corners[k], corners[k + 1]);
}

Mesh translated(Mesh mesh, Vec3 offset) {
  for (Vertex& vertex : mesh.vertices) vertex.position = vertex.position + offset;
  return mesh;
}

}  // namespace kd::models
