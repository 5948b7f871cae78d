// Helpers both stores share.
#include "db/storage.hpp"

#include <cctype>

namespace kelto::db {

void Storage::damage_found(const DbError& e) {
  if (!e.damaged()) return;
  std::lock_guard lock(damage_mutex_);
  // The first damage message is kept and later ones are dropped. Nothing here clears it, so
  // throw_damage_found throws for the rest of this object's life.
  if (damage_.empty()) damage_ = e.what();
}

void Storage::throw_damage_found() const {
  std::lock_guard lock(damage_mutex_);
  if (!damage_.empty()) throw DbError(damage_, DbError::Damaged{});
}

bool matches(const Row& row, const RowFilter& filter) {
  for (const auto& [column, value] : filter) {
    const boost::json::value* v = row.if_contains(column);
    // A missing or null column matches no filter value, not even null; an empty filter matches
    // every row.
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
