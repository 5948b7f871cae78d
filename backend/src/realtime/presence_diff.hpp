// The presence_diff payload {"joins":{…},"leaves":{…}}, each side a presence map
// {"<key>":{"metas":[<meta>,…]}}: what the hub sends its members and what nodes pass to each
// other for theirs.
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::realtime {

// Presences as (key, meta JSON) pairs.
using PresenceEntries = std::vector<std::pair<std::string_view, std::string_view>>;

// The diff of `joins` and `leaves`, each grouped by key in first-seen order (one key may be
// tracked from several connections: its metas go together).
std::string presence_diff(const PresenceEntries& joins, const PresenceEntries& leaves);

// The phx_ref of a meta object ("" when it has none).
std::string_view ref_of(const boost::json::value& meta);

// Calls visit(key, meta) for each meta of a presence map; nothing for anything else.
template <class Visit>
void for_each_meta(const boost::json::value* map, Visit visit) {
  const boost::json::object* keys = map ? map->if_object() : nullptr;
  if (keys == nullptr) return;
  for (const auto& [key, entry] : *keys) {
    const boost::json::object* e = entry.if_object();
    const boost::json::value* metas = e ? e->if_contains("metas") : nullptr;
    if (metas == nullptr || !metas->is_array()) continue;
    for (const boost::json::value& meta : metas->get_array()) visit(std::string_view(key), meta);
  }
}

}  // namespace kelto::realtime
