/*
 * Writes the content under a random temporary name, then renames that onto the target only when
 * the target is absent; a lost race or an exception removes the temporary file.
 */
#include "atomic_file.hpp"

#include "crypto.hpp"
#include "os_files.hpp"

namespace kelto {

std::filesystem::path temporary_name_for(const std::filesystem::path& file) {
  auto temp = file;
  temp += ".tmp-" + crypto::random_token(9);
  return temp;
}

bool create_file_once(const std::filesystem::path& file, std::string_view content) {
  auto temp = temporary_name_for(file);
  try {
    os_files::write_new_file(temp, content);
    if (os_files::rename_no_replace(temp, file)) return true;
  } catch (...) {
    std::filesystem::remove(temp);
    throw;
  }
  std::filesystem::remove(temp);
  return false;
}

}  // namespace kelto
