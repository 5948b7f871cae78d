// Triangle meshes as the generator builds them: each vertex carries its own position,
// normal and texture coordinate, so flat and smooth shading differ only in how many
// vertices the faces share.
#pragma once

#include <cstdint>
#include <vector>

namespace kd::models {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
Vec3 normalized(Vec3 v);
// Rounds to `decimals` places, dividing last so the result is the double nearest the decimal
// (measures computed from a table then print as the table writes them).
double rounded(double v, int decimals);

struct Vertex {
  Vec3 position;
  Vec3 normal;
  double u = 0, v = 0;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint16_t> indices;

  std::uint16_t add(const Vertex& vertex);
  // Adds a triangle wound counter-clockwise as seen from the side its normals face.
  void triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c);
  // Adds a convex polygon (corners in order around it) as a fan of triangles.
  void fan(const std::vector<std::uint16_t>& corners);
};

// The same mesh moved by `offset` (for limbs that hang below their joint).
Mesh translated(Mesh mesh, Vec3 offset);

}  // namespace kd::models
