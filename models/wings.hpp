// The three wing sets. Origin at the attachment point on the wearer's back, left wing at -x.
#pragma once

#include "model.hpp"

namespace kd::models {

Model buildAngelWings();
Model buildBatWings();
Model buildFairyWings();

}  // namespace kd::models
