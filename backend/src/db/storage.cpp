// Helpers both stores share.
#include "db/storage.hpp"

namespace kelto::db {

bool matches(const Row& row, const RowFilter& filter) {
  for (const auto& [column, value] : filter) {
    const boost::json::value* v = row.if_contains(column);
    // Null matches nothing, not even a null in the filter, as in SQL; an empty filter matches.
    if (!v || v->is_null() || *v != value) return false;
  }
  return true;
}

}  // namespace kelto::db
