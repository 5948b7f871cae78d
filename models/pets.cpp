// Pet models: spheres stretched by node scales, with eyes, noses and beaks on the -z side and
// tails on +z. A ".001" piece is the +x mirror of the unsuffixed one.
#include "pets.hpp"

#include "cosmetic.hpp"

namespace kd::models {

// Each builder hands assemble a list of material names and a list of pieces: node name, material,
// mesh, position and, where the shape is stretched, a scale. The materials the pieces use all
// appear in the list before them. Positions are measured from the pet's ground origin, not from
// another piece, so moving a head means moving its ears and eyes by the same amount. The builders
// share no state and can run in any order.
Model build_cat() {
  // Each pupil is half its eye's radius and sits 0.6 of that radius further forward, so it pokes
  // out: the white ends at z = -0.24 - 0.07 = -0.31, the pupil at -0.282 - 0.035 = -0.317.
  return assemble({"CatFur", "EyeW", "EyeB", "CatPink"},
                  {
                      {"body", "CatFur", sphere(0.3), {0, 0.3, 0}, Vec3{1, 1, 1.25}},
                      {"head", "CatFur", sphere(0.24), {0, 0.62, -0.05}},
                      {"ear", "CatFur", cone(4, 0.1, 0.18), {-0.14, 0.86, -0.05}},
                      {"ear.001", "CatFur", cone(4, 0.1, 0.18), {0.14, 0.86, -0.05}},
                      {"tail", "CatFur", cylinder(0.05, 0.5), {0, 0.42, 0.3}},
                      {"eyeW", "EyeW", sphere(0.07), {-0.11, 0.6, -0.24}},
                      {"eyeP", "EyeB", sphere(0.035), {-0.11, 0.6, -0.282}},
                      {"eyeW.001", "EyeW", sphere(0.07), {0.11, 0.6, -0.24}},
                      {"eyeP.001", "EyeB", sphere(0.035), {0.11, 0.6, -0.282}},
                      {"nose", "CatPink", sphere(0.04), {0, 0.56, -0.28}},
                  });
}

Model build_dragon() {
  // The wing's rounding radius, 0.0125, is exactly half its 0.025 thickness, which leaves no flat
  // part across x. A thinner wing needs a smaller radius too, or the inner half size goes
  // negative.
  const Vec3 wing{0.025, 0.2, 0.2};
  return assemble({"DragBody", "DragBelly", "DragWing", "EyeW", "EyeB"},
                  {
                      {"body", "DragBody", sphere(0.3), {0, 0.34, 0}, Vec3{1, 1, 1.2}},
                      {"belly", "DragBelly", sphere(0.2), {0, 0.3, -0.16}, Vec3{1, 1, 0.8}},
                      {"head", "DragBody", sphere(0.22), {0, 0.66, -0.12}},
                      {"horn", "DragBelly", cone(8, 0.05, 0.14), {-0.09, 0.86, -0.05}},
                      {"horn.001", "DragBelly", cone(8, 0.05, 0.14), {0.09, 0.86, -0.05}},
                      {"tail", "DragBody", cone(10, 0.1, 0.5), {0, 0.34, 0.34}},
                      {"wing", "DragWing", rounded_box(wing, 0.0125), {-0.34, 0.5, 0.05}},
                      {"wing.001", "DragWing", rounded_box(wing, 0.0125), {0.34, 0.5, 0.05}},
                      {"eyeW", "EyeW", sphere(0.06), {-0.1, 0.64, -0.32}},
                      {"eyeP", "EyeB", sphere(0.03), {-0.1, 0.64, -0.356}},
                      {"eyeW.001", "EyeW", sphere(0.06), {0.1, 0.64, -0.32}},
                      {"eyeP.001", "EyeB", sphere(0.03), {0.1, 0.64, -0.356}},
                  });
}

Model build_penguin() {
  // The feet are cones 0.06 high centred at y = 0.03, so their bases lie on y = 0; a change of
  // height needs half of it as the new y.
  return assemble({"PgBlack", "PgWhite", "EyeW", "EyeB", "PgOrange"},
                  {
                      {"body", "PgBlack", sphere(0.34), {0, 0.36, 0}, Vec3{1, 1.25, 0.9}},
                      {"belly", "PgWhite", sphere(0.24), {0, 0.32, -0.14}, Vec3{1, 1.1, 0.6}},
                      {"head", "PgBlack", sphere(0.22), {0, 0.72, 0}},
                      {"eyeW", "EyeW", sphere(0.055), {-0.09, 0.68, -0.2}},
                      {"eyeP", "EyeB", sphere(0.0275), {-0.09, 0.68, -0.233}},
                      {"eyeW.001", "EyeW", sphere(0.055), {0.09, 0.68, -0.2}},
                      {"eyeP.001", "EyeB", sphere(0.0275), {0.09, 0.68, -0.233}},
                      {"beak", "PgOrange", cone(8, 0.06, 0.14), {0, 0.66, -0.22}},
                      {"foot", "PgOrange", cone(8, 0.08, 0.06), {-0.1, 0.03, -0.12}},
                      {"foot.001", "PgOrange", cone(8, 0.08, 0.06), {0.1, 0.03, -0.12}},
                  });
}

Model build_robot() {
  // The parts are stacked by half heights: the body ends at 0.36 + 0.22 = 0.58, where the head
  // begins (0.72 - 0.14), and the antenna starts at the head's top, 0.86. The ball overlaps the
  // antenna's tip.
  return assemble({"RbBody", "RbGlow"},
                  {
                      {"body", "RbBody", smooth_rounded_box({0.4, 0.44, 0.34}), {0, 0.36, 0}},
                      {"head", "RbBody", smooth_rounded_box({0.34, 0.28, 0.3}), {0, 0.72, 0}},
                      {"screen", "RbGlow", rounded_box({0.24, 0.16, 0.03}, 0.015), {0, 0.74, -0.16}},
                      {"ant", "RbBody", cylinder(0.02, 0.16), {0, 0.94, 0}},
                      {"antb", "RbGlow", sphere(0.05), {0, 1.04, 0}},
                  });
}

Model build_slime() {
  // The blob shows as a small bump: its top is 0.62 + 0.16 * 0.8 = 0.748, against 0.34 + 0.42 *
  // 0.85 = 0.697 for the body.
  return assemble({"SlimeBody", "EyeW", "EyeB"},
                  {
                      {"body", "SlimeBody", sphere(0.42), {0, 0.34, 0}, Vec3{1, 0.85, 1}},
                      {"blob", "SlimeBody", sphere(0.16), {0, 0.62, 0}, Vec3{1, 0.8, 1}},
                      {"eyeW", "EyeW", sphere(0.09), {-0.14, 0.42, -0.34}},
                      {"eyeP", "EyeB", sphere(0.045), {-0.14, 0.42, -0.394}},
                      {"eyeW.001", "EyeW", sphere(0.09), {0.14, 0.42, -0.34}},
                      {"eyeP.001", "EyeB", sphere(0.045), {0.14, 0.42, -0.394}},
                  });
}

}  // namespace kd::models
