// File lookup and content types for the served set.
#include "file_set.hpp"

#include <algorithm>
#include <utility>

namespace kd {

FileSet::FileSet(std::span<const EmbeddedFile> files) {
  files_.reserve(files.size());
  for (const EmbeddedFile& file : files) {
    std::string type = content_type_for(file.name);
    std::string fields = "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(file.bytes.size()) +
                         "\r\nContent-Type: " + type + "\r\n";
    // Name and bytes remain views, so the embedded storage must outlive the set. The type is moved
    // only now, after the header fields have used it.
    files_.push_back({file.name, file.bytes, std::move(type), std::move(fields)});
  }
  // find() searches by halves and relies on this order.
  std::sort(files_.begin(), files_.end(), [](const SiteFile& a, const SiteFile& b) { return a.name < b.name; });
}

const SiteFile* FileSet::find(std::string_view name) const {
  const auto it = std::lower_bound(files_.begin(), files_.end(), name,
                                   [](const SiteFile& file, std::string_view key) { return file.name < key; });
  // For an absent name the search stops at the next greater one or the end, hence both tests.
  return it != files_.end() && it->name == name ? &*it : nullptr;
}

}  // namespace kd
