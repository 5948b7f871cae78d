// Where the player's data lives on this computer.
#pragma once

#include "platform.hpp"

#include <filesystem>
#include <optional>

namespace kd {

// %LOCALAPPDATA%\Kelto Dovi on Windows; elsewhere $XDG_DATA_HOME/kelto-dovi, else
// ~/.local/share/kelto-dovi. A relative or empty setting counts as unset (as the XDG rules
// say), so the data never lands wherever the launcher happened to be started; nullopt when
// nothing names a place.
std::optional<std::filesystem::path> data_folder(const Platform& platform);

}  // namespace kd
