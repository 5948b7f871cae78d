// The character figure every avatar is cloned from: ten rounded boxes under one root.
#pragma once

#include "model.hpp"

namespace kd::models {

Model build_character();

}  // namespace kd::models
