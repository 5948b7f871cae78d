// Setting a constant of a page's script as served, `const NAME = '…';`: the launcher and the
// backend write their addresses, keys and tokens into the room page this way.
#pragma once

#include <string>
#include <string_view>

namespace kd {

// Replaces the quoted value of the first `const <name> = '…';` of `page`; false when there is none.
inline bool replace_page_constant(std::string& page, std::string_view name, std::string_view value) {
  const std::string opening = "const " + std::string(name) + " = '";
  const auto start = page.find(opening);
  if (start == std::string::npos) return false;
  const auto value_start = start + opening.size();
  const auto value_end = page.find("';", value_start);
  if (value_end == std::string::npos) return false;
  page.replace(value_start, value_end - value_start, value);
  return true;
}

}  // namespace kd
