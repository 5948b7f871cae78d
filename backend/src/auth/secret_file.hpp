// The token signing secret kept beside the data file: created on first start with
// mode 0600, read on every later start so sessions survive restarts.
#pragma once

#include <filesystem>
#include <string>

namespace kelto {

std::filesystem::path secret_file_for(const std::filesystem::path& data_file);
// Reads the secret, creating it first when the file does not exist. Throws
// std::runtime_error with a message that never contains the secret, also for a file that is
// empty or damaged.
std::string load_or_create_secret(const std::filesystem::path& file);

}  // namespace kelto
