// The primitive shapes every model is made of, each a function of its measures. All are
// centred on their node: boxes and cylinders on their middle, cones at half their height
// with the apex toward +y. Ring angles are measured in the ground plane from +x toward +z.
#pragma once

#include "mesh.hpp"

namespace kd::models {

// Axis-aligned box, flat-shaded: 24 vertices, 12 triangles.
Mesh box(Vec3 size);

// Vertical n-sided cylinder, flat-shaded (faceted sides): 6n vertices, 4n - 4 triangles.
Mesh flat_cylinder(int sides, double radius, double height, double first_angle_deg);

// n-sided cone, flat-shaded: 4n vertices, 2n - 2 triangles.
Mesh flat_cone(int sides, double radius, double height, double first_angle_deg);

// Vertical n-sided cylinder with smooth sides (one texture seam) and flat caps:
// 4n + 2 vertices, 4n - 4 triangles.
Mesh smooth_cylinder(int sides, double radius, double height, double first_angle_deg);

// n-sided cone, smooth sides sharing one apex, flat base: 2n + 1 vertices, 2n - 2 triangles.
Mesh smooth_cone(int sides, double radius, double height, double first_angle_deg);

// UV sphere, smooth, poles on y, one seam and a vertex of its own per pole triangle:
// (rings - 1)(segments + 1) + 2 segments vertices, 2 segments (rings - 1) triangles.
Mesh uv_sphere(double radius, int segments, int rings);

// Box whose edges and corners are rounded in two segments (54 quads, 108 triangles).
// Flat: every quad has its own four vertices (216). Smooth: quads share vertices except
// along the texture seams of a band round the sides and two caps seen from above (82).
Mesh rounded_box(Vec3 size, double radius, bool smooth);

}  // namespace kd::models
