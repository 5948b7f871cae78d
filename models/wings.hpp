// The three wing sets. Origin at the attachment point on the wearer's back, left wing at -x.
#pragma once

#include "model.hpp"

namespace kd::models {

Model build_angel_wings();
Model build_bat_wings();
Model build_fairy_wings();

}  // namespace kd::models
