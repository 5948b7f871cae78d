// The world model: ground, inn, yard and wilderness, every piece a root node.
#pragma once

#include "model.hpp"

namespace kd::models {

Model build_world();

}  // namespace kd::models
