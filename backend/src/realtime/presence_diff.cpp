/*
 * Builds the text of a presence diff by grouping each side's entries by key and writing both maps
 * into one string, and reads the ref out of a parsed meta. Keys are escaped on the way, but metas
 * are pasted in as they come, so each must already be valid JSON.
 */
#include "realtime/presence_diff.hpp"

#include "realtime/message.hpp"

#include <algorithm>

namespace kelto::realtime {

namespace {
// A linear search instead of a map keeps the first-seen order. Entries (a,1), (b,2), (a,3) give
// {"a":{"metas":[1,3]},"b":{"metas":[2]}}, and no entries give {}.
void append_presence_map(std::string& out, const PresenceEntries& entries) {
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> keys;
  for (const auto& entry : entries) {
    std::string_view key = entry.first;  // a named copy: clang 14 cannot capture a structured binding
    auto k = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == key; });
    if (k == keys.end()) k = keys.insert(keys.end(), {key, {}});
    k->second.push_back(entry.second);
  }
  out += '{';
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, keys[i].first);
    out += ":{\"metas\":[";
    for (std::size_t j = 0; j < keys[i].second.size(); ++j) {
      if (j > 0) out += ',';
      out += keys[i].second[j];
    }
    out += "]}";
  }
  out += '}';
}
}  // namespace

std::string presence_diff(const PresenceEntries& joins, const PresenceEntries& leaves) {
  std::string diff = "{\"joins\":";
  append_presence_map(diff, joins);
  diff += ",\"leaves\":";
  append_presence_map(diff, leaves);
  diff += '}';
  return diff;
}

// The view points into `meta` and must not outlive it.
std::string_view ref_of(const boost::json::value& meta) {
  const boost::json::object* o = meta.if_object();
  const boost::json::value* ref = o ? o->if_contains("phx_ref") : nullptr;
  return ref && ref->is_string() ? std::string_view(ref->get_string()) : std::string_view();
}

}  // namespace kelto::realtime
