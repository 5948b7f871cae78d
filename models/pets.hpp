// The five pets. Each stands with its origin on the ground under its body and faces -z.
#pragma once

#include "model.hpp"

namespace kd::models {

Model build_cat();
Model build_dragon();
Model build_penguin();
Model build_robot();
Model build_slime();

}  // namespace kd::models
