// Request-target handling: splitting off the query, percent-decoding the path, and the
// lexical path operations the site handler uses (same rules as POSIX-style URL paths).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd {

struct RequestTarget {
  std::string path;   // percent-decoded, always starting with '/'
  std::string query;  // raw, without the '?'
};

// nullopt for a target that is not an absolute path or absolute URL, or that holds a
// malformed percent escape.
std::optional<RequestTarget> parse_target(std::string_view target);

// The shortest equivalent path: repeated slashes joined, "." dropped, ".." resolved
// (never above the root), no trailing slash except for "/" itself.
std::string clean_path(std::string_view path);

// The last element of a path, trailing slashes ignored; "/" for a path of slashes only.
std::string_view last_element(std::string_view path);

}  // namespace kd
