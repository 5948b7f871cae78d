/*
 * Picks the data directory from environment variables, read through the given Platform, and takes
 * the first one that holds an absolute path. The path is only composed here; nothing creates the
 * folder or checks that it exists.
 */
#include "data_folder.hpp"

namespace kd {

namespace fs = std::filesystem;

std::optional<fs::path> data_folder(const Platform& platform) {
  const auto absolute = [&](const char* name) -> std::optional<fs::path> {
    auto value = platform.environment(name);
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
  };
#ifdef _WIN32
  if (auto local = absolute("LOCALAPPDATA")) return *local / "Kelto Dovi";
#else
  if (auto xdg = absolute("XDG_DATA_HOME")) return *xdg / "kelto-dovi";
  if (auto home = absolute("HOME")) return *home / ".local" / "share" / "kelto-dovi";
#endif
  return std::nullopt;
}

}  // namespace kd
