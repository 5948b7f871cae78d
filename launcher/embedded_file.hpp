// A file compiled into the executable: its name and its bytes, both in static storage.
// The embedded set is defined by a .cpp generated at build time (cmake/EmbedFiles.cmake).
#pragma once

#include <span>
#include <string_view>

namespace kd {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// The launcher's site: every file of site/ as it was at build time.
std::span<const EmbeddedFile> embedded_site();

}  // namespace kd
