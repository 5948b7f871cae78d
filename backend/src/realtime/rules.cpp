// See rules.hpp.
#include "realtime/rules.hpp"

#include <boost/json/object.hpp>

namespace kelto::realtime {

namespace json = boost::json;

Claim claim_of(std::string_view event, const json::value* payload) {
  auto field = [&](std::string_view name) {
    const json::object* obj = payload ? payload->if_object() : nullptr;
    const json::value* v = obj ? obj->if_contains(name) : nullptr;
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  if (event == "state" || event == "chat") return {Claim::player_id, field("id")};
  if (event == "friend_req") return {Claim::player_name, field("from")};
  if (event == "kick") return {Claim::kick_vote, field("target")};
  return {};
}

std::size_t votes_needed(std::size_t members) {
  std::size_t others = members == 0 ? 0 : members - 1;
  return std::max<std::size_t>(2, (others + 2) / 2);  // ceil((others + 1) / 2)
}

bool DropWindow::add(std::size_t limit, std::chrono::milliseconds window, Clock::time_point now) {
  if (now - start_ >= window) {
    start_ = now;
    count_ = 0;
  }
  return ++count_ >= limit;
}

}  // namespace kelto::realtime
