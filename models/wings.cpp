// Wing models. The angel's feathers are flattened spheres swept back by ±25° about y; the
// bat's membranes are thin triangular pyramids laid on their side, apex toward -z and 20°
// inward, one base corner straight up; the fairy's are flat translucent ellipsoids.
#include "wings.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "cosmetic.hpp"

namespace kd::models {
namespace {

constexpr double kFeatherSweepDeg = 25;
constexpr Vec3 kFeatherScale{0.5, 1.6, 0.25};
constexpr double kMembraneInwardDeg = 20;

double radians(double deg) { return deg * std::numbers::pi / 180; }

// Quaternions are kept to nine decimals so the file's text does not hang on the last bit of
// the platform's sin and cos.
Quaternion tidy(Quaternion q) {
  for (double& c : q) c = rounded(c, 9);
  return q;
}

// Turn about y by `deg` (counter-clockwise seen from above is negative here: toward -z at +x).
Quaternion about_y(double deg) { return tidy({0, std::sin(radians(deg) / 2), 0, std::cos(radians(deg) / 2)}); }

// Takes the cone's axis (+y) to (±sin a, 0, -cos a) and its first base corner (-z) to +y;
// `side` is -1 for the left wing, +1 for the right.
Quaternion membrane_turn(int side) {
  const double a = radians(kMembraneInwardDeg);
  const double w = std::sqrt(1 - std::cos(a)) / 2;
  const double y = std::sin(a) / (4 * w);
  return tidy({w, -side * y, side * y, w});
}

std::string numbered(const char* stem, int k) {
  if (k == 0) return stem;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%03d", k);
  return stem + std::string(suffix);
}

}  // namespace

Model build_angel_wings() {
  struct Feather {
    Vec3 centre;
    double radius;
  };
  constexpr Feather kFeathers[] = {{{-0.28, 0.15, 0.05}, 0.144},
                                   {{-0.5, 0.35, 0.05}, 0.16},
                                   {{-0.66, 0.6, 0.05}, 0.136},
                                   {{-0.72, 0.9, 0.05}, 0.096}};
  std::vector<Piece> pieces;
  for (int side : {-1, 1})
    for (const Feather& f : kFeathers)
      pieces.push_back({numbered("feather", static_cast<int>(pieces.size())),
                        "AngelFeather",
                        sphere(f.radius),
                        {-side * f.centre.x, f.centre.y, f.centre.z},
                        kFeatherScale,
                        about_y(side * kFeatherSweepDeg)});
  return assemble({"AngelFeather"}, std::move(pieces));
}

Model build_bat_wings() {
  struct Membrane {
    Vec3 centre;
    double radius, height;
  };
  constexpr Membrane kMembranes[] = {
      {{-0.3, 0.2, 0.05}, 0.22, 0.5}, {{-0.55, 0.45, 0.05}, 0.198, 0.45}, {{-0.7, 0.75, 0.05}, 0.154, 0.35}};
  constexpr Vec3 kBone{-0.4, 0.4, 0.05};
  std::vector<Piece> pieces;
  int membranes = 0;
  for (int side : {-1, 1}) {
    for (const Membrane& m : kMembranes)
      pieces.push_back({numbered("memb", membranes++),
                        "BatMemb",
                        cone(3, m.radius, m.height),
                        {-side * m.centre.x, m.centre.y, m.centre.z},
                        std::nullopt,
                        membrane_turn(side)});
    pieces.push_back(
        {numbered("bone", side < 0 ? 0 : 1), "BatBone", cylinder(0.02, 0.9), {-side * kBone.x, kBone.y, kBone.z}});
  }
  return assemble({"BatMemb", "BatBone"}, std::move(pieces));
}

Model build_fairy_wings() {
  std::vector<Piece> pieces;
  for (int side : {-1, 1}) {
    const std::string suffix = side < 0 ? "" : ".001";
    pieces.push_back({"fw" + suffix, "FairyWing", sphere(0.28), {side * 0.34, 0.55, 0.04}, Vec3{0.6, 1, 0.06}});
    pieces.push_back({"fw2" + suffix, "FairyWing", sphere(0.2), {side * 0.3, 0.22, 0.04}, Vec3{0.6, 0.8, 0.06}});
  }
  return assemble({"FairyWing"}, std::move(pieces));
}

}  // namespace kd::models
