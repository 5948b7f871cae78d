// Building blocks of the eight small cosmetic models (pets and wings): their shapes, the
// shared material table and the assembly of a flat list of pieces into a model.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "model.hpp"

namespace kd::models {

struct Shape {
  Mesh mesh;
  const char* kind;  // the mesh name's stem
};

Shape sphere(double radius);  // UV sphere, 20 segments, 12 rings
Shape cone(int sides, double radius, double height);
Shape cylinder(double radius, double height);   // 16 sides
Shape rounded_box(Vec3 size, double rounding);  // flat-shaded
Shape smooth_rounded_box(Vec3 size);            // smooth-shaded, rounded 0.08

using Quaternion = std::array<double, 4>;  // x, y, z, w

struct Piece {
  std::string name;
  std::string material;
  Shape shape;
  Vec3 centre;
  std::optional<Vec3> scale;
  std::optional<Quaternion> rotation;
};

// A model whose scene lists the pieces as root nodes in order, with the named materials
// from the shared table in the given order.
Model assemble(std::initializer_list<const char*> materials, std::vector<Piece> pieces);

}  // namespace kd::models
