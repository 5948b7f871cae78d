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
  Claim claim;
  if (event == "state" || event == "chat" || event == "emote") {
    claim.kind = Claim::player_id;
    claim.value = field("id");
    const json::object* obj = payload ? payload->if_object() : nullptr;
    if (const json::value* n = obj ? obj->if_contains("name") : nullptr) {
      claim.named = true;
      if (n->is_string()) claim.name = std::string(n->get_string());
    }
  } else if (event == "friend_req") {
    claim.kind = Claim::player_name;
    claim.value = field("from");
  } else if (event == "kick") {
    claim.kind = Claim::kick_vote;
    claim.value = field("target");
  } else if (event == "rtc") {
    claim.kind = Claim::player_id;
    claim.value = field("from");
    claim.addressed = true;
    claim.addressee = field("to");
  } else if (event == "vote" || event == "room_rules" || event == "banned" || event == "states") {
    claim.kind = Claim::server_event;
  }
  return claim;
}

std::size_t votes_needed(std::size_t members) {
  std::size_t others = members == 0 ? 0 : members - 1;
  return std::max<std::size_t>(2, (others + 2) / 2);  // ceil((others + 1) / 2)
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max_chars) return text.substr(0, i);
  }
  return text;
}

bool DropWindow::add(std::size_t limit, std::chrono::milliseconds window, Clock::time_point now) {
  if (now - start_ >= window) {
    start_ = now;
    count_ = 0;
  }
  return ++count_ >= limit;
}

}  // namespace kelto::realtime
