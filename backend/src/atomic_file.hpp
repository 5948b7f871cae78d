// Files that appear whole or not at all: written under a temporary name beside their final
// one, flushed, then renamed into place (os_files::rename_no_replace), never over a file
// that exists.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelto {

// `file` with a random suffix, in the same folder, so the rename stays on one file system.
std::filesystem::path temporary_name_for(const std::filesystem::path& file);
// Writes `content` as the new file `file` (mode 0600); false when `file` already exists.
bool create_file_once(const std::filesystem::path& file, std::string_view content);

}  // namespace kelto
