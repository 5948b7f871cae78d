// See rules.hpp.
#include "realtime/rules.hpp"

#include <boost/json/object.hpp>

namespace kelto::realtime {

namespace json = boost::json;

namespace {

// Turns a room event's name and payload into the claim it makes about its sender, using a table of
// events built in from room_events.inc. claim_of only extracts: comparing the claim with what the
// room knows is left to the hub. Beside it stand the vote threshold, the UTF-8 cut that
// distinct_name relies on, and the window counter.
constexpr RoomEvent kRoomEvents[] = {
#include "room_events.inc"
};

}  // namespace

std::span<const RoomEvent> room_events() { return kRoomEvents; }

const RoomEvent* find_room_event(std::string_view name) {
  for (const RoomEvent& e : kRoomEvents)
    if (e.name == name) return &e;
  return nullptr;
}

// An unknown event returns early with a null `event` and no other field set. A payload that is
// null or no object, or a field that is absent or not a string, reads as "".
Claim claim_of(std::string_view event, const json::value* payload) {
  auto field = [&](std::string_view name) {
    const json::object* obj = payload ? payload->if_object() : nullptr;
    const json::value* v = obj ? obj->if_contains(name) : nullptr;
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  Claim claim;
  claim.event = find_room_event(event);
  if (claim.event == nullptr) return claim;
  if (!claim.event->field.empty()) claim.value = field(claim.event->field);
  // A member's event that names a player must name the sender's tracked name (checked by the hub).
  if (claim.event->sender == RoomEvent::member) {
    const json::object* obj = payload ? payload->if_object() : nullptr;
    if (const json::value* n = obj ? obj->if_contains("name") : nullptr) {
      claim.named = true;
      if (n->is_string()) claim.name = std::string(n->get_string());
    }
  }
  if (!claim.event->addressee_field.empty()) {
    claim.addressed = true;
    claim.addressee = field(claim.event->addressee_field);
  }
  return claim;
}

std::size_t votes_needed(std::size_t members) {
  std::size_t others = members == 0 ? 0 : members - 1;
  // Five members leave four others, and (4 + 2) / 2 = 3 votes; two members would give 1, which is
  // raised to 2.
  return std::max<std::size_t>(2, (others + 2) / 2);  // ceil((others + 1) / 2)
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  // The cut falls where the character after the last allowed one starts, so no multi-byte
  // character is split.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max_chars) return text.substr(0, i);
  }
  return text;
}

bool DropWindow::add(std::size_t limit, std::chrono::milliseconds window, Clock::time_point now) {
  // The event that finds the window over opens the next one and is counted in it as the first.
  if (now - start_ >= window) {
    start_ = now;
    count_ = 0;
  }
  return ++count_ >= limit;
}

}  // namespace kelto::realtime
