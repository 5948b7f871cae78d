// See hub.hpp.
#include "realtime/hub.hpp"

#include <algorithm>

namespace kelto::realtime {

namespace {

// {"<key>":{"metas":[<meta>]}} into `out`.
void append_presence_entry(std::string& out, std::string_view key, std::string_view meta_json) {
  append_json_string(out, key);
  out += ":{\"metas\":[";
  out += meta_json;
  out += "]}";
}

std::string meta_with_refs(std::string_view meta_object, std::string_view ref, const std::string* prev_ref) {
  // meta_object is a serialised JSON object: "{}" or "{...}".
  std::string out(meta_object.substr(0, meta_object.size() - 1));
  if (meta_object.size() > 2) out += ',';
  out += "\"phx_ref\":";
  append_json_string(out, ref);
  if (prev_ref != nullptr) {
    out += ",\"phx_ref_prev\":";
    append_json_string(out, *prev_ref);
  }
  out += '}';
  return out;
}

}  // namespace

void append_presence_map(std::string& out, const PresenceEntries& entries) {
  // One key may be tracked from several connections: its metas go together.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> keys;
  for (const auto& [key, meta] : entries) {
    auto k = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == key; });
    if (k == keys.end()) k = keys.insert(keys.end(), {key, {}});
    k->second.push_back(meta);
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

const Frame& FanOut::frame(Framing framing) {
  Frame& slot = framing == Framing::v1 ? v1_ : v2_;
  if (!slot) slot = encode(framing, std::nullopt, std::nullopt, topic_, event_, payload_);
  return slot;
}

Hub::Room* Hub::find_room(std::string_view topic) {
  auto it = rooms_.find(topic);
  return it == rooms_.end() ? nullptr : &it->second;
}

const Hub::Room* Hub::find_room(std::string_view topic) const {
  auto it = rooms_.find(topic);
  return it == rooms_.end() ? nullptr : &it->second;
}

Hub::Member* Hub::find_member(Room& room, const Peer& peer) {
  auto it = std::find_if(room.members.begin(), room.members.end(), [&](const Member& m) { return m.peer == &peer; });
  return it == room.members.end() ? nullptr : &*it;
}

void Hub::join(Peer& peer, std::string_view topic, const Ref& join_ref, JoinConfig config) {
  leave(peer, topic);
  auto [it, inserted] = rooms_.try_emplace(std::string(topic));
  Room& room = it->second;
  room.members.push_back(Member{&peer, join_ref, std::move(config), std::nullopt});
  if (inserted && link_ != nullptr) link_->room_opened(topic);
  const Member& member = room.members.back();
  if (member.config.presence_enabled && (link_ == nullptr || link_->presence_ready(topic)))
    send_presence_state(room, member, it->first);
}

void Hub::leave(Peer& peer, std::string_view topic) {
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return;
  Room& room = it->second;
  auto m = std::find_if(room.members.begin(), room.members.end(), [&](const Member& x) { return x.peer == &peer; });
  if (m == room.members.end()) return;
  std::optional<Presence> gone = std::move(m->presence);
  std::string key = std::move(m->config.presence_key);
  room.members.erase(m);
  if (gone) {
    std::string diff = "{\"joins\":{},\"leaves\":{";
    append_presence_entry(diff, key, gone->meta_json);
    diff += "}}";
    send_presence_diff(room, it->first, diff);
    if (link_ != nullptr) link_->presence_changed(topic, key, {}, {}, gone->phx_ref, diff);
  }
  if (room.members.empty()) {
    rooms_.erase(it);
    if (link_ != nullptr) link_->room_closed(topic);
  }
}

bool Hub::track(Peer& peer, std::string_view topic, std::string_view meta_object) {
  Room* room = find_room(topic);
  Member* member = room ? find_member(*room, peer) : nullptr;
  if (member == nullptr) return false;
  std::string ref = ids_.next_ref();
  const std::string* prev = member->presence ? &member->presence->phx_ref : nullptr;
  std::string meta = meta_with_refs(meta_object, ref, prev);

  std::string diff = "{\"joins\":{";
  append_presence_entry(diff, member->config.presence_key, meta);
  diff += "},\"leaves\":{";
  if (member->presence) append_presence_entry(diff, member->config.presence_key, member->presence->meta_json);
  diff += "}}";
  std::string left_ref = member->presence ? std::move(member->presence->phx_ref) : std::string();
  member->presence = Presence{std::move(ref), std::move(meta)};
  send_presence_diff(*room, topic, diff);
  if (link_ != nullptr)
    link_->presence_changed(topic, member->config.presence_key, member->presence->phx_ref, member->presence->meta_json,
                            left_ref, diff);
  return true;
}

bool Hub::untrack(Peer& peer, std::string_view topic) {
  Room* room = find_room(topic);
  Member* member = room ? find_member(*room, peer) : nullptr;
  if (member == nullptr) return false;
  if (!member->presence) return true;
  std::string diff = "{\"joins\":{},\"leaves\":{";
  append_presence_entry(diff, member->config.presence_key, member->presence->meta_json);
  diff += "}}";
  std::string left_ref = std::move(member->presence->phx_ref);
  member->presence.reset();
  send_presence_diff(*room, topic, diff);
  if (link_ != nullptr) link_->presence_changed(topic, member->config.presence_key, {}, {}, left_ref, diff);
  return true;
}

Hub::Sent Hub::broadcast(const Peer* sender, std::string_view topic, std::string_view event,
                         std::string_view payload_json) {
  Room* room = find_room(topic);
  Sent sent{sender == nullptr, false};
  bool echo = false;
  if (sender != nullptr) {
    const Member* self = room ? find_member(*room, *sender) : nullptr;
    if (self == nullptr) return sent;
    sent = {true, self->config.ack};
    echo = self->config.self;
  }
  // Over HTTP a room may have members on other nodes only, so it is handed on even when
  // nobody here has joined.
  if (room == nullptr && link_ == nullptr) return sent;
  std::string payload = "{\"type\":\"broadcast\",\"event\":";
  append_json_string(payload, event);
  if (!payload_json.empty()) {
    payload += ",\"payload\":";
    payload += payload_json;
  }
  payload += '}';
  if (link_ != nullptr) link_->broadcast_sent(topic, payload);
  if (room == nullptr) return sent;
  FanOut out(topic, "broadcast", std::move(payload));
  for (const Member& m : room->members)
    if (m.peer != sender || echo) m.peer->send(out.frame(m.peer->framing()));
  return sent;
}

void Hub::relay_broadcast(std::string_view topic, std::string_view message_json) {
  Room* room = find_room(topic);
  if (room == nullptr) return;
  FanOut out(topic, "broadcast", std::string(message_json));
  for (const Member& m : room->members) m.peer->send(out.frame(m.peer->framing()));
}

void Hub::relay_presence_diff(std::string_view topic, std::string_view diff_json) {
  if (const Room* room = find_room(topic)) send_presence_diff(*room, topic, diff_json);
}

void Hub::send_presence_state_to_all(std::string_view topic) {
  const Room* room = find_room(topic);
  if (room == nullptr) return;
  for (const Member& m : room->members)
    if (m.config.presence_enabled) send_presence_state(*room, m, topic);
}

void Hub::for_each_presence(const PresenceVisitor& visit) const {
  for (const auto& [topic, room] : rooms_)
    for (const Member& m : room.members)
      if (m.presence) visit(topic, m.config.presence_key, m.presence->phx_ref, m.presence->meta_json);
}

void Hub::send_presence_state(const Room& room, const Member& to, std::string_view topic) {
  // Members in join order, then those on other nodes (whose views the link keeps alive while
  // this runs).
  PresenceEntries entries;
  for (const Member& m : room.members)
    if (m.presence) entries.emplace_back(m.config.presence_key, m.presence->meta_json);
  if (link_ != nullptr)
    link_->for_each_remote_presence(
        topic, [&](std::string_view key, std::string_view meta) { entries.emplace_back(key, meta); });
  std::string state;
  append_presence_map(state, entries);
  to.peer->send(encode(to.peer->framing(), to.join_ref, std::nullopt, topic, "presence_state", state));
}

void Hub::send_presence_diff(const Room& room, std::string_view topic, std::string_view diff_json) {
  FanOut out(topic, "presence_diff", std::string(diff_json));
  for (const Member& m : room.members)
    if (m.config.presence_enabled) m.peer->send(out.frame(m.peer->framing()));
}

bool Hub::is_member(const Peer& peer, std::string_view topic) const {
  const Room* room = find_room(topic);
  return room != nullptr &&
         std::any_of(room->members.begin(), room->members.end(), [&](const Member& m) { return m.peer == &peer; });
}

std::size_t Hub::member_count(std::string_view topic) const {
  const Room* room = find_room(topic);
  return room ? room->members.size() : 0;
}

}  // namespace kelto::realtime
