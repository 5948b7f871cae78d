// A file compiled into an executable: its name and its bytes, both in static storage. Each
// embedded set is a function defined by a .cpp generated at build time (kd_embed_directory of
// cmake/EmbedFiles.cmake), declared by the code that uses it.
#pragma once

#include <span>
#include <string_view>

namespace kd {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace kd
