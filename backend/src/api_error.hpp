// An error answer in PostgREST's shape: {"code","message","details","hint"} with a status.
#pragma once

#include <string>

namespace kelto {

struct ApiError {
  unsigned status = 400;
  std::string code;
  std::string message;
  std::string details;  // empty -> null
  std::string hint;     // empty -> null
};

}  // namespace kelto
