// Writes a Model as a glTF 2.0 binary: one JSON chunk and one BIN chunk, every mesh one
// triangle primitive with interleaved POSITION, NORMAL and TEXCOORD_0 and 16-bit indices.
// The output depends only on the model, so equal models give equal bytes.
#pragma once

#include <string>

#include "model.hpp"

namespace kd::models {

std::string write_glb(const Model& model);

}  // namespace kd::models
