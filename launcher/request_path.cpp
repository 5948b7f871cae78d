// Request-target parsing and lexical path cleaning.
#include "request_path.hpp"

#include <algorithm>
#include <vector>

namespace kd {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" at the end is refused, while "%41" just fits and gives
    // "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Only `text` is folded to lower case, so `prefix` must already be lower case.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<RequestTarget> parse_target(std::string_view target) {
  bool absolute_form = false;
  // Absolute form ("http://host/path") carries the path after the authority.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_no_case(target, scheme)) {
      const auto end = target.find_first_of("/?", scheme.size());
      target = end == std::string_view::npos ? std::string_view() : target.substr(end);
      absolute_form = true;
      break;
    }
  }
  if (!absolute_form && (target.empty() || target.front() != '/')) return std::nullopt;
  // The query is split off before decoding, so an escaped question mark stays in the path:
  // "/a%3Fb?c" gives path "/a?b" and query "c".
  const auto mark = target.find('?');
  auto path = percent_decode(target.substr(0, mark));
  if (!path) return std::nullopt;
  // An absolute URL may have no path, which then becomes "/".
  if (path->empty() || path->front() != '/') path->insert(path->begin(), '/');
  RequestTarget result{std::move(*path), {}};
  if (mark != std::string_view::npos) result.query = std::string(target.substr(mark + 1));
  return result;
}

// Keeps a stack of elements that ".." pops: "/a//b/./../c" keeps a and b, drops b, adds c and
// gives "/a/c".
std::string clean_path(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      // At the root there is nothing to pop, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    // After the last element `end` is the path's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  std::string out;
  for (std::string_view element : kept) {
    out += '/';
    out += element;
  }
  return out.empty() ? "/" : out;
}

// The result for "/a/b/" is "b", a view into the caller's text that must not outlive it.
std::string_view last_element(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kd
