// The five pets. Each stands with its origin on the ground under its body and faces -z.
#pragma once

#include "model.hpp"

namespace kd::models {

Model buildCat();
Model buildDragon();
Model buildPenguin();
Model buildRobot();
Model buildSlime();

}  // namespace kd::models
