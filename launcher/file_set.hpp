// The read-only set of served files, looked up by exact, case-sensitive name. Each file
// carries its content type and the header fields of its full 200 answer, built once.
#pragma once

#include "content_type.hpp"
#include "embedded_file.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

struct SiteFile {
  std::string_view name;
  std::string_view bytes;
  std::string content_type;
  std::string full_fields;  // Accept-Ranges, Content-Length, Content-Type lines
};

// The launcher's site: every file of site/ as it was at build time.
std::span<const EmbeddedFile> embedded_site();

class FileSet {
 public:
  explicit FileSet(std::span<const EmbeddedFile> files);

  // nullptr when no file has exactly this name.
  const SiteFile* find(std::string_view name) const;

 private:
  std::vector<SiteFile> files_;  // sorted by name
};

}  // namespace kd
