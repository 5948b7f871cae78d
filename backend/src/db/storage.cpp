// Helpers both stores share.
#include "db/storage.hpp"

#include <cctype>

namespace kelto::db {

bool matches(const Row& row, const RowFilter& filter) {
  for (const auto& [column, value] : filter) {
    const boost::json::value* v = row.if_contains(column);
    if (!v || v->is_null() || *v != value) return false;
  }
  return true;
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kelto::db
