// Shape generators. Normals are exact directions (face normals for flat shading, surface
// directions for smooth shading) so thin and degenerate pieces still get unit normals.
#include "shapes.hpp"

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

namespace kd::models {
namespace {

constexpr double kPi = std::numbers::pi;

double radians(double deg) { return deg * kPi / 180; }

Vec3 ring_direction(double angle) { return {std::cos(angle), 0, std::sin(angle)}; }

double angle_of(int sides, int k, double first_angle_deg) { return radians(first_angle_deg) + 2 * kPi * k / sides; }

// Planar texture coordinates from x and z, for caps and bases.
Vertex cap_vertex(Vec3 position, Vec3 normal, double radius) {
  return {position, normal, 0.5 + position.x / (2 * radius), 0.5 + position.z / (2 * radius)};
}

// The n corners of a horizontal ring at height y, flat normal `normal`.
std::vector<std::uint16_t> add_cap(Mesh& mesh, int sides, double radius, double y, double first_angle_deg,
                                   Vec3 normal) {
  std::vector<std::uint16_t> corners;
  for (int k = 0; k < sides; ++k) {
    const Vec3 p = ring_direction(angle_of(sides, k, first_angle_deg)) * radius + Vec3{0, y, 0};
    corners.push_back(mesh.add(cap_vertex(p, normal, radius)));
  }
  return corners;
}

// The flat top and bottom of a cylinder of half height h.
void add_caps(Mesh& mesh, int sides, double radius, double h, double first_angle_deg) {
  mesh.fan(add_cap(mesh, sides, radius, h, first_angle_deg, {0, 1, 0}));
  mesh.fan(add_cap(mesh, sides, radius, -h, first_angle_deg, {0, -1, 0}));
}

}  // namespace

Mesh box(Vec3 size) {
  Mesh mesh;
  const std::array<double, 3> half{size.x / 2, size.y / 2, size.z / 2};
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {1, -1}) {
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      std::vector<std::uint16_t> corners;
      for (auto [sb, sc] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        std::array<double, 3> p{}, n{};
        p[axis] = sign * half[axis];
        p[b] = sb * half[b];
        p[c] = sc * half[c];
        n[axis] = sign;
        corners.push_back(mesh.add({{p[0], p[1], p[2]}, {n[0], n[1], n[2]}, (sb + 1) / 2.0, (sc + 1) / 2.0}));
      }
      mesh.fan(corners);
    }
  }
  return mesh;
}

Mesh flat_cylinder(int sides, double radius, double height, double first_angle_deg) {
  Mesh mesh;
  const double h = height / 2;
  for (int k = 0; k < sides; ++k) {
    const double a0 = angle_of(sides, k, first_angle_deg), a1 = angle_of(sides, k + 1, first_angle_deg);
    const Vec3 normal = ring_direction((a0 + a1) / 2);
    const Vec3 p0 = ring_direction(a0) * radius, p1 = ring_direction(a1) * radius;
    const double u0 = double(k) / sides, u1 = double(k + 1) / sides;
    mesh.fan({mesh.add({p0 + Vec3{0, -h, 0}, normal, u0, 0}), mesh.add({p1 + Vec3{0, -h, 0}, normal, u1, 0}),
              mesh.add({p1 + Vec3{0, h, 0}, normal, u1, 1}), mesh.add({p0 + Vec3{0, h, 0}, normal, u0, 1})});
  }
  add_caps(mesh, sides, radius, h, first_angle_deg);
  return mesh;
}

Mesh flat_cone(int sides, double radius, double height, double first_angle_deg) {
  Mesh mesh;
  const double h = height / 2;
  const Vec3 apex{0, h, 0};
  for (int k = 0; k < sides; ++k) {
    const double a0 = angle_of(sides, k, first_angle_deg), a1 = angle_of(sides, k + 1, first_angle_deg);
    const Vec3 p0 = ring_direction(a0) * radius + Vec3{0, -h, 0};
    const Vec3 p1 = ring_direction(a1) * radius + Vec3{0, -h, 0};
    Vec3 normal = normalized(cross(p1 - p0, apex - p0));
    if (dot(normal, ring_direction((a0 + a1) / 2)) < 0) normal = normal * -1;
    const double u0 = double(k) / sides, u1 = double(k + 1) / sides;
    mesh.triangle(mesh.add({p0, normal, u0, 0}), mesh.add({p1, normal, u1, 0}),
                  mesh.add({apex, normal, (u0 + u1) / 2, 1}));
  }
  mesh.fan(add_cap(mesh, sides, radius, -h, first_angle_deg, {0, -1, 0}));
  return mesh;
}

Mesh smooth_cylinder(int sides, double radius, double height, double first_angle_deg) {
  Mesh mesh;
  const double h = height / 2;
  std::vector<std::uint16_t> bottom, top;
  for (int k = 0; k <= sides; ++k) {
    const Vec3 d = ring_direction(angle_of(sides, k, first_angle_deg));
    const double u = double(k) / sides;
    bottom.push_back(mesh.add({d * radius + Vec3{0, -h, 0}, d, u, 0}));
    top.push_back(mesh.add({d * radius + Vec3{0, h, 0}, d, u, 1}));
  }
  for (int k = 0; k < sides; ++k) mesh.fan({bottom[k], bottom[k + 1], top[k + 1], top[k]});
  add_caps(mesh, sides, radius, h, first_angle_deg);
  return mesh;
}

Mesh smooth_cone(int sides, double radius, double height, double first_angle_deg) {
  Mesh mesh;
  const double h = height / 2;
  std::vector<std::uint16_t> ring;
  for (int k = 0; k < sides; ++k) {
    const Vec3 d = ring_direction(angle_of(sides, k, first_angle_deg));
    const Vec3 normal = normalized(Vec3{d.x * height, radius, d.z * height});
    ring.push_back(mesh.add(cap_vertex(d * radius + Vec3{0, -h, 0}, normal, radius)));
  }
  const std::uint16_t apex = mesh.add({{0, h, 0}, {0, 1, 0}, 0.5, 0.5});
  for (int k = 0; k < sides; ++k) mesh.triangle(ring[k], ring[(k + 1) % sides], apex);
  mesh.fan(add_cap(mesh, sides, radius, -h, first_angle_deg, {0, -1, 0}));
  return mesh;
}

// Triangles run from the south pole upward to the north pole. Blended double-sided spheres
// are drawn in this order without depth writes, so for the usual view from above the far,
// lower inside is drawn before the near, upper outside.
Mesh uv_sphere(double radius, int segments, int rings) {
  Mesh mesh;
  auto ring_vertex = [&](int ring, int segment) {
    const double polar = kPi * ring / rings;
    const Vec3 d = ring_direction(2 * kPi * segment / segments) * std::sin(polar) + Vec3{0, std::cos(polar), 0};
    return Vertex{d * radius, d, double(segment) / segments, 1 - double(ring) / rings};
  };
  auto pole = [&](int ring, int segment) {
    const double y = ring == 0 ? 1 : -1;
    return Vertex{{0, y * radius, 0}, {0, y, 0}, (segment + 0.5) / segments, ring == 0 ? 1.0 : 0.0};
  };
  std::vector<std::vector<std::uint16_t>> grid(rings + 1);
  for (int ring = rings - 1; ring >= 1; --ring)
    for (int segment = 0; segment <= segments; ++segment) grid[ring].push_back(mesh.add(ring_vertex(ring, segment)));
  for (int segment = 0; segment < segments; ++segment)
    mesh.triangle(mesh.add(pole(rings, segment)), grid[rings - 1][segment], grid[rings - 1][segment + 1]);
  for (int ring = rings - 2; ring >= 1; --ring)
    for (int segment = 0; segment < segments; ++segment)
      mesh.fan({grid[ring + 1][segment], grid[ring + 1][segment + 1], grid[ring][segment + 1], grid[ring][segment]});
  for (int segment = 0; segment < segments; ++segment)
    mesh.triangle(mesh.add(pole(0, segment)), grid[1][segment], grid[1][segment + 1]);
  return mesh;
}

// The rounded box is a cube whose every face is a 4 x 4 grid of points. A point is named by
// one level per axis out of -2, -1, 1, 2: level ±1 lies where the flat part of a face ends
// (the inner box, size minus twice the radius), level ±2 on the rounding; the point's surface
// direction has a component (sign of the level) on each axis whose level is ±2.
namespace {

constexpr std::array<int, 4> kLevels{-2, -1, 1, 2};

struct RoundedPoint {
  std::array<int, 3> level;
  Vec3 position;
  Vec3 direction;
};

RoundedPoint rounded_point(std::array<int, 3> level, const std::array<double, 3>& inner, double radius) {
  std::array<double, 3> d{}, p{};
  for (int axis = 0; axis < 3; ++axis) d[axis] = std::abs(level[axis]) == 2 ? (level[axis] > 0 ? 1 : -1) : 0;
  const Vec3 direction = normalized({d[0], d[1], d[2]});
  const std::array<double, 3> n{direction.x, direction.y, direction.z};
  for (int axis = 0; axis < 3; ++axis) p[axis] = (level[axis] > 0 ? 1 : -1) * inner[axis] + radius * n[axis];
  return {level, {p[0], p[1], p[2]}, direction};
}

// Texture islands of the smooth box: a band round the sides, unrolled by the angle about y
// with its seam at -z, and the top and bottom caps (each with its rounding) seen from above.
enum class Island { band, top, bottom };

Island island_of(const std::array<RoundedPoint, 4>& quad) {
  int lowest = 2, highest = -2;
  for (const RoundedPoint& p : quad) {
    lowest = std::min(lowest, p.level[1]);
    highest = std::max(highest, p.level[1]);
  }
  if (lowest >= 1) return Island::top;
  if (highest <= -1) return Island::bottom;
  return Island::band;
}

}  // namespace

Mesh rounded_box(Vec3 size, double radius, bool smooth) {
  Mesh mesh;
  const std::array<double, 3> full{size.x, size.y, size.z};
  std::array<double, 3> inner{};
  for (int axis = 0; axis < 3; ++axis) inner[axis] = full[axis] / 2 - radius;
  std::map<std::tuple<int, int, int, Island, bool>, std::uint16_t> shared;

  auto smooth_vertex = [&](const RoundedPoint& p, Island island, bool wrapped) {
    const auto key = std::tuple{p.level[0], p.level[1], p.level[2], island, wrapped};
    if (auto found = shared.find(key); found != shared.end()) return found->second;
    double u, v;
    if (island == Island::band) {
      u = std::atan2(p.position.x, p.position.z) / (2 * kPi) + 0.5 + (wrapped ? 1 : 0);
      v = 0.5 + p.position.y / full[1];
    } else {
      u = 0.5 + p.position.x / full[0];
      v = 0.5 + p.position.z / full[2];
    }
    return shared[key] = mesh.add({p.position, p.direction, u, v});
  };

  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {1, -1}) {
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          std::array<RoundedPoint, 4> quad;
          const std::array<std::pair<int, int>, 4> steps{{{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
          for (int corner = 0; corner < 4; ++corner) {
            std::array<int, 3> level{};
            level[axis] = 2 * sign;
            level[b] = kLevels[steps[corner].first];
            level[c] = kLevels[steps[corner].second];
            quad[corner] = rounded_point(level, inner, radius);
          }
          std::vector<std::uint16_t> corners;
          if (smooth) {
            const Island island = island_of(quad);
            bool crosses_seam = false;
            if (island == Island::band) {
              bool left = false, right = false;
              for (const RoundedPoint& p : quad) {
                if (p.position.z < 0 && p.position.x < 0) left = true;
                if (p.position.z < 0 && p.position.x > 0) right = true;
              }
              crosses_seam = left && right;
            }
            for (const RoundedPoint& p : quad)
              corners.push_back(smooth_vertex(p, island, crosses_seam && p.position.x < 0));
          } else {
            Vec3 normal{};
            for (const RoundedPoint& p : quad) normal = normal + p.direction;
            normal = normalized(normal);
            for (int corner = 0; corner < 4; ++corner) {
              const std::array<double, 3> p{quad[corner].position.x, quad[corner].position.y, quad[corner].position.z};
              corners.push_back(mesh.add({quad[corner].position, normal, 0.5 + p[b] / full[b], 0.5 + p[c] / full[c]}));
            }
          }
          mesh.fan(corners);
        }
      }
    }
  }
  return mesh;
}

}  // namespace kd::models
