// File lookup and content types for the served set.
#include "file_set.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kd {
namespace {

// Extensions a static site carries. ".glb" has no type in most hosts' defaults; the
// registered IANA type is the one hosts that know the extension report.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kContentTypes{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".glb", "model/gltf-binary"},
    {".gltf", "model/gltf+json"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
}};

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through as
// they are.
std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

std::string content_type_for(std::string_view name) {
  // The last dot decides: "a.min.JS" is looked up as ".js". The search covers the whole name, so
  // "v1.2/readme" yields ".2/readme", matches nothing and counts as binary.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = lower_case(name.substr(dot));
    for (const auto& [ext, type] : kContentTypes) {
      if (ext == extension) return std::string(type);
    }
  }
  return "application/octet-stream";
}

// Names and bytes stay views into the caller's storage, which must outlive this set; only the type
// and header strings are owned.
FileSet::FileSet(std::span<const EmbeddedFile> files) {
  files_.reserve(files.size());
  for (const EmbeddedFile& file : files) {
    std::string type = content_type_for(file.name);
    // Each field ends in CRLF, but the blank line that closes a response head is not included. The
    // text is built before type is moved from below.
    std::string fields = "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(file.bytes.size()) +
                         "\r\nContent-Type: " + type + "\r\n";
    files_.push_back({file.name, file.bytes, std::move(type), std::move(fields)});
  }
  // The binary search in find() relies on this order, so both must compare names the same way.
  std::sort(files_.begin(), files_.end(), [](const SiteFile& a, const SiteFile& b) { return a.name < b.name; });
}

const SiteFile* FileSet::find(std::string_view name) const {
  // lower_bound stops at the first name not less than the key, which may be a neighbour: "b" among
  // "a" and "c" lands on "c". The equality test turns that into nullptr. A returned pointer refers
  // into files_ and must not outlive the set.
  const auto it = std::lower_bound(files_.begin(), files_.end(), name,
                                   [](const SiteFile& file, std::string_view key) { return file.name < key; });
  return it != files_.end() && it->name == name ? &*it : nullptr;
}

}  // namespace kd
