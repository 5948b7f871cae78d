// See hub.hpp.
#include "realtime/hub.hpp"

#include "realtime/presence_diff.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

namespace kelto::realtime {

namespace {

// The meta of a re-track's join entry: the new meta naming the ref it replaces.
std::string with_prev_ref(std::string_view meta_json, std::string_view prev_ref) {
  // Cuts off the closing brace and reopens the object, so {"phx_ref":"B"} with a previous ref of A
  // becomes {"phx_ref":"B","phx_ref_prev":"A"}. The meta must be a serialised object with at least
  // one member, or the comma would follow the opening brace; track() sets phx_ref before it
  // serialises.
  std::string out(meta_json.substr(0, meta_json.size() - 1));
  out += ",\"phx_ref_prev\":";
  append_json_string(out, prev_ref);
  out += '}';
  return out;
}

// The payload of a pushed broadcast: {"type":"broadcast","event":…,"payload":…}.
std::string broadcast_payload(std::string_view event, std::string_view payload_json) {
  // payload_json is pasted in unescaped, so it must already be valid JSON. An empty one leaves the
  // "payload" member out altogether.
  std::string payload = "{\"type\":\"broadcast\",\"event\":";
  append_json_string(payload, event);
  if (!payload_json.empty()) {
    payload += ",\"payload\":";
    payload += payload_json;
  }
  payload += '}';
  return payload;
}

}  // namespace

// Encodes on first use and keeps the result, so a message to a hundred members costs at most two
// encodings, one per framing. The reference is to the FanOut's own slot.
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

// The result points into the room's member vector, so it holds only until a member is added or
// removed.
Hub::Member* Hub::find_member(Room& room, const Peer& peer) {
  auto it = room.member_at.find(&peer);
  return it == room.member_at.end() ? nullptr : &room.members[it->second];
}

const Hub::Member* Hub::find_member(const Room& room, const Peer& peer) {
  auto it = room.member_at.find(&peer);
  return it == room.member_at.end() ? nullptr : &room.members[it->second];
}

// Decides without changing anything. A key is refused when another account holds it, be it on
// another node, in its grace time after a leave, or among the members here. A public join (empty
// subject) never counts as the same user, so it is refused even against another public holder.
// With K held by account u1, a second connection of u1 may join and u2 may not. The peer's own
// membership is passed over, so it can rejoin under its key.
bool Hub::may_join(const Peer& peer, std::string_view topic, const JoinConfig& config, Clock::time_point now) const {
  if (!rules_.enabled) return true;
  if (link_ != nullptr && link_->key_held_elsewhere(topic, config.presence_key, config.subject)) return false;
  if (const HeldKey* held = held_key(topic, config.presence_key, now);
      held != nullptr && (config.subject.empty() || held->subject != config.subject))
    return false;
  const Room* room = find_room(topic);
  if (room == nullptr) return true;
  return std::none_of(room->members.begin(), room->members.end(), [&](const Member& m) {
    return m.peer != &peer && m.config.presence_key == config.presence_key &&
           (config.subject.empty() || m.config.subject != config.subject);
  });
}

// Removes the members with this key that `holds` accepts. It looks up the room and searches from
// the start each time round, because leave() shifts the member vector and erases the room with its
// last member.
template <class Pred>
void Hub::remove_holders(std::string_view topic, std::string_view key, Pred holds) {
  for (;;) {
    Room* room = find_room(topic);
    if (room == nullptr) return;
    auto held = std::find_if(room->members.begin(), room->members.end(),
                             [&](const Member& m) { return m.config.presence_key == key && holds(m); });
    if (held == room->members.end()) return;
    // Both are copied out before leave(), which destroys the member they are read from.
    Peer& holder = *held->peer;
    Ref holder_ref = held->join_ref;
    leave(holder, topic);
    // A member removed for its key keeps no claim to it.
    held_keys_.erase(TopicKey(topic, key));
    // The close carries the ref of the join it ends, and goes out after the leave, so the holder
    // does not get the presence diff of its own removal.
    holder.send(encode_json(holder.framing(), holder_ref, std::nullopt, topic, "phx_close", boost::json::object()));
    holder.removed_from(topic);
  }
}

// Adds the peer to the room, opening it if need be. join() does not ask may_join() itself: callers
// must have done so, since with the rules on it removes whoever holds the key.
void Hub::join(Peer& peer, std::string_view topic, const Ref& join_ref, JoinConfig config, Clock::time_point now) {
  // A second join to the same topic replaces the first. This must come before the room is looked
  // up below, as it may erase it.
  leave(peer, topic, now);
  // The same user reconnecting takes its key back from the connection it left behind, which
  // may not have noticed yet that it is gone, on this node or another one.
  if (rules_.enabled) {
    // Any holder will do here, because after may_join() the ones left are of the same account.
    remove_holders(topic, config.presence_key, [](const Member&) { return true; });
    // The other nodes hear of the takeover only for an account: they match holders by subject,
    // which a public join lacks.
    if (link_ != nullptr && !config.subject.empty()) link_->key_taken_over(topic, config.presence_key, config.subject);
    held_keys_.erase(TopicKey(topic, config.presence_key));
  }
  auto [it, inserted] = rooms_.try_emplace(std::string(topic));
  Room& room = it->second;
  // The index is taken before the push_back, so it is the new member's own.
  room.member_at[&peer] = room.members.size();
  room.members.push_back(Member{&peer, join_ref, std::move(config), now, std::nullopt});
  if (inserted && link_ != nullptr) link_->room_opened(topic);
  const Member& member = room.members.back();
  // The state goes out once the new member is in the list. While the link says the room's
  // presences are not ready, none is sent here; send_presence_state_to_all() can send it later.
  if (member.config.presence_enabled && (link_ == nullptr || link_->presence_ready(topic)))
    send_presence_state(room, member, it->first);
  // Pages count votes themselves unless they hear that the server does.
  if (rules_.enabled) {
    // With counts of 30000 and 60000 the notice is {"vote_ms":30000,"ban_ms":60000}.
    std::string notice = "{\"vote_ms\":" + std::to_string(rules_.vote_window.count()) +
                         ",\"ban_ms\":" + std::to_string(rules_.vote_ban.count()) + '}';
    member.peer->send(encode(member.peer->framing(), std::nullopt, std::nullopt, topic, "broadcast",
                             broadcast_payload("room_rules", notice)));
  }
}

// Sends the peer one copy for each room it is in. Each is encoded anew because the frame names its
// topic.
void Hub::tell(Peer& peer, std::string_view event, std::string_view payload_json) {
  const std::string payload = broadcast_payload(event, payload_json);
  for (auto& [topic, room] : rooms_) {
    if (Member* m = find_member(room, peer))
      m->peer->send(encode(m->peer->framing(), std::nullopt, std::nullopt, topic, "broadcast", payload));
  }
}

// Takes the peer out of the room and does nothing if it is not there. When the last member goes
// the room is erased and `topic` is still read afterwards, so callers must not pass a view of the
// room's own name.
void Hub::leave(Peer& peer, std::string_view topic, Clock::time_point now) {
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return;
  Room& room = it->second;
  Member* m = find_member(room, peer);
  if (m == nullptr) return;
  // Gathered states remember which peer to skip, so they are handed out while that peer is still a
  // member. The flush after it then covers what was just queued for the leaver too.
  flush_far_states(room, it->first);
  peer.flush();
  // What the leave still needs is moved out of the member first, since the erase below destroys
  // it.
  std::optional<Presence> gone = std::move(m->presence);
  std::string key = std::move(m->config.presence_key);
  std::string subject = std::move(m->config.subject);
  // The erase keeps the others in join order, but moves every later member down by one, which is
  // why the whole index is built again.
  room.members.erase(room.members.begin() + (m - room.members.data()));
  // Leaves are rare next to the messages that look members up.
  room.member_at.clear();
  for (std::size_t i = 0; i < room.members.size(); ++i) room.member_at[room.members[i].peer] = i;
  // Interest data refers to listeners by pointer, so the peer must be forgotten before it can go
  // away.
  room.interest.forget(&peer);
  // Held for an account only: a public member cannot prove it is the one coming back, and
  // holding its key would only shut its own page out.
  if (rules_.enabled && rules_.key_grace.count() > 0 && !subject.empty())
    held_keys_.insert_or_assign(TopicKey(topic, key), HeldKey{subject, now + rules_.key_grace});
  // The diff reaches the remaining members only, as the leaver is already out of the list. The
  // link gets empty joined fields and the ref that left.
  if (gone) {
    std::string diff = presence_diff({}, {{key, gone->meta_json}});
    send_presence_diff(room, it->first, diff);
    if (link_ != nullptr) link_->presence_changed(topic, key, subject, {}, {}, gone->phx_ref, diff);
  }
  // The room is closed for the link last, after its final presence change has been passed on.
  if (room.members.empty()) {
    rooms_.erase(it);
    if (link_ != nullptr) link_->room_closed(topic);
  }
}

// Sets or replaces the member's presence record and announces it. False means only that the peer
// is not in the room.
bool Hub::track(Peer& peer, std::string_view topic, boost::json::object meta) {
  Room* room = find_room(topic);
  Member* member = room ? find_member(*room, peer) : nullptr;
  if (member == nullptr) return false;
  // The name is settled before the meta is serialised, so the diff, the stored record and the
  // other nodes all carry the same one.
  if (rules_.enabled) bind_name(*room, topic, *member, meta);
  std::string ref = ids_.next_ref();
  // Overwrites any phx_ref the client put in its meta.
  meta["phx_ref"] = ref;
  // The account behind the member, as its join's token names it: pages block and report a
  // player by account, so a record naming another's account is never passed on.
  if (member->config.subject.empty())
    meta.erase("account");
  else
    meta["account"] = member->config.subject;
  std::string meta_json = boost::json::serialize(meta);

  const std::string& key = member->config.presence_key;
  // A re-track is announced as a join and a leave in one diff. Replacing ref A by B, the join
  // entry has phx_ref B and phx_ref_prev A, and the leave entry is the old meta with A. The stored
  // record does not keep phx_ref_prev.
  std::string joined = member->presence ? with_prev_ref(meta_json, member->presence->phx_ref) : meta_json;
  std::string diff = member->presence ? presence_diff({{key, joined}}, {{key, member->presence->meta_json}})
                                      : presence_diff({{key, joined}}, {});
  // Moved out only now, because the join entry and the diff above still read the old record.
  std::string left_ref = member->presence ? std::move(member->presence->phx_ref) : std::string();
  member->presence = Presence{std::move(ref), std::move(meta), std::move(meta_json)};
  send_presence_diff(*room, topic, diff);
  // The link gets the plain meta for its record, and the diff with phx_ref_prev to pass on.
  if (link_ != nullptr)
    link_->presence_changed(topic, member->config.presence_key, member->config.subject, member->presence->phx_ref,
                            member->presence->meta_json, left_ref, diff);
  return true;
}

bool Hub::untrack(Peer& peer, std::string_view topic) {
  Room* room = find_room(topic);
  Member* member = room ? find_member(*room, peer) : nullptr;
  if (member == nullptr) return false;
  // A member with nothing tracked still gets true, and nothing is announced.
  if (!member->presence) return true;
  std::string diff = presence_diff({}, {{member->config.presence_key, member->presence->meta_json}});
  std::string left_ref = std::move(member->presence->phx_ref);
  member->presence.reset();
  send_presence_diff(*room, topic, diff);
  if (link_ != nullptr)
    link_->presence_changed(topic, member->config.presence_key, member->config.subject, {}, {}, left_ref, diff);
  return true;
}

// Checks a message, hands it to the link and sends it to the members here. A null sender is an
// HTTP broadcast. The result tells whether the sender may send in this room at all, whether its
// join asked for acks, and whether the message was refused as a false claim.
Hub::Sent Hub::broadcast(const Peer* sender, std::string_view topic, std::string_view event,
                         std::string_view payload_json, const Claim& claim, Clock::time_point now) {
  Room* room = find_room(topic);
  Sent sent{sender == nullptr, false};
  const Member* self = nullptr;
  if (sender != nullptr) {
    self = room ? find_member(*room, *sender) : nullptr;
    if (self == nullptr) return sent;
    sent = {true, self->config.ack};
  }
  // Over HTTP a room may have members on other nodes only, so it is handed on even when
  // nobody here has joined.
  if (room == nullptr && link_ == nullptr) return sent;
  // An empty room stands in for the missing one, so that allowed() can still check the claim
  // against the members on other nodes.
  Room nobody_here;
  if (!allowed(room ? *room : nobody_here, topic, self, payload_json, claim, now)) {
    // allowed() answers false to a kick vote even when it was counted, so that refusal does not
    // mark the sender as spoofing.
    sent.spoofed = claim.event == nullptr || claim.event->check != RoomEvent::kick_vote;
    return sent;
  }
  std::string_view addressee = claim.addressed ? std::string_view(claim.addressee) : std::string_view();
  // A message that is meant for one player but names none goes to nobody, rather than to the whole
  // room.
  if (claim.addressed && addressee.empty()) return sent;
  std::string payload = broadcast_payload(event, payload_json);
  // The other nodes get the whole pushed payload, so they can deliver it as it is.
  if (link_ != nullptr) link_->broadcast_sent(topic, payload, addressee);
  if (room == nullptr) return sent;
  // A member hears its own message only if its join asked for that; an HTTP sender has no
  // connection here to echo to.
  const bool echo = self != nullptr && self->config.self;
  // Only "state" events for the whole room are sorted by interest. Everything else goes straight
  // to its members.
  if (addressee.empty() && event == "state" && interest_active(*room, topic, now)) {
    boost::system::error_code ec;
    boost::json::value state = boost::json::parse(payload_json, ec);
    std::string_view key = self != nullptr ? std::string_view(self->config.presence_key) : std::string_view();
    send_by_interest(*room, topic, state, key, payload_json, std::move(payload), sender, echo ? self->peer : nullptr,
                     now);
    return sent;
  }
  // Without echo the sender is the one peer to skip.
  deliver(*room, topic, std::move(payload), addressee, echo ? nullptr : sender);
  return sent;
}

// Sends to the whole room, or with an addressee to each connection holding that key.
void Hub::deliver(Room& room, std::string_view topic, std::string payload, std::string_view addressee,
                  const Peer* skip) {
  // States gathered earlier are queued before this message is sent, so they are not left waiting
  // behind it.
  flush_far_states(room, topic);
  FanOut out(topic, "broadcast", std::move(payload));
  for (const Member& m : room.members)
    if (m.peer != skip && (addressee.empty() || m.config.presence_key == addressee))
      m.peer->send(out.frame(m.peer->framing()));
}

// Tells whether the room's states are sorted by interest, refreshing that decision when it is due
// and otherwise giving the last one.
bool Hub::interest_active(Room& room, std::string_view topic, Clock::time_point now) {
  if (!interest_.enabled()) return false;
  if (room.interest.due(interest_, now)) {
    std::vector<RoomInterest::Listener> listeners;
    listeners.reserve(room.members.size());
    for (const Member& m : room.members) listeners.push_back({m.peer, m.config.presence_key});
    // Remote presences count towards the size but are not listeners, since this node sends to its
    // own members only. With 3 members here and 40 presences elsewhere the size is 43.
    std::size_t size = room.members.size();
    if (link_ != nullptr) link_->for_each_remote_presence(topic, [&](std::string_view, std::string_view) { ++size; });
    room.interest.refresh(interest_, listeners, size, now);
  }
  return room.interest.active();
}

// Splits one state's audience in two: if everyone is to hear it, it is gathered into the room's
// next "states" batch, else it is queued for the peers nearby. Both wait for release(), which
// sends what a hold has collected in one go.
void Hub::send_by_interest(Room& room, std::string_view topic, const boost::json::value& state, std::string_view player,
                           std::string_view state_json, std::string payload, const Peer* sender, Peer* echo,
                           Clock::time_point now) {
  const boost::json::object* o = state.if_object();
  const boost::json::value* id = o ? o->if_contains("id") : nullptr;
  // The id inside the state wins over the key passed in. A state relayed from another node comes
  // with no key, so there the id is the only name of its player.
  if (id != nullptr && id->is_string()) player = id->get_string();
  // Under load a hold ends with whichever state comes after it is due.
  if (room.held_since && now - *room.held_since >= interest_.hold_period) release(room, topic);
  // A player's states keep their order: an earlier one still gathered goes out first.
  if (room.far_states.holds(player)) flush_far_states(room, topic);
  RoomInterest::Audience audience = room.interest.heard(interest_, player, position_of(state), now);
  // Starts the hold before either branch, so whatever is queued or gathered below has a time at
  // which it goes out.
  hold(room, now);
  if (audience.everyone) {
    std::string serialised;
    // A relayed state arrives without its text. `serialised` is declared outside the condition
    // because state_json is a view of it and must last until add().
    if (state_json.empty()) state_json = serialised = boost::json::serialize(state);
    // With echo nobody is skipped, so the sender finds its own state in the batch like the others.
    room.far_states.add(player, state_json, echo != nullptr ? nullptr : sender);
    return;
  }
  // nearby may be null, and then at most the echo is queued. The loop passes over the sender, so
  // an echoing sender gets its state once, from the line after it.
  FanOut out(topic, "broadcast", std::move(payload));
  if (audience.nearby != nullptr)
    for (Peer* p : *audience.nearby)
      if (p != sender) p->queue(out.frame(p->framing()));
  if (echo != nullptr) echo->queue(out.frame(echo->framing()));
}

// The first state of a hold sets its end and later ones do not move it: with a period of 50 ms,
// states at 0 and 30 ms are both due at 50. If arm_hold_ is not set, the hold waits for the next
// state or a call of release_held().
void Hub::hold(Room& room, Clock::time_point now) {
  if (room.held_since) return;
  room.held_since = now;
  if (arm_hold_) arm_hold_(now + interest_.hold_period);
}

// The gathered batch is queued first, so the flush of each peer takes it along with the nearby
// states. Clearing held_since lets the next state start a new hold.
void Hub::release(Room& room, std::string_view topic) {
  flush_far_states(room, topic);
  for (const Member& m : room.members) m.peer->flush();
  room.held_since.reset();
}

// Queues the gathered states as one "states" broadcast and does not flush the peers. Members with
// nothing to skip share one encoding, while a sender gets its own without its states. With states
// of A and B gathered, C gets both, A gets B's and B gets A's.
void Hub::flush_far_states(Room& room, std::string_view topic) {
  if (room.far_states.empty()) return;
  FanOut all(topic, "broadcast", broadcast_payload("states", room.far_states.payload_for(nullptr)));
  for (const Member& m : room.members) {
    if (!room.far_states.skips(m.peer)) {
      m.peer->queue(all.frame(m.peer->framing()));
      continue;
    }
    // A sender of one of them: the rest, if any.
    std::string rest = room.far_states.payload_for(m.peer);
    // Empty when all the gathered states were this member's own, and then it gets nothing.
    if (!rest.empty())
      m.peer->queue(
          encode(m.peer->framing(), std::nullopt, std::nullopt, topic, "broadcast", broadcast_payload("states", rest)));
  }
  room.far_states.clear();
}

// Releases the rooms whose hold is over and returns when the next one ends, or none if nothing is
// held. With a period of 50 ms and holds begun at 0 and 20, a call at 50 releases the first and
// returns 70.
std::optional<Hub::Clock::time_point> Hub::release_held(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto& [topic, room] : rooms_) {
    if (!room.held_since) continue;
    Clock::time_point due = *room.held_since + interest_.hold_period;
    if (due <= now)
      release(room, topic);
    else
      next = next ? std::min(*next, due) : due;
  }
  return next;
}

// Decides whether a message may be passed on as sent. With the rules off everything may. Otherwise
// the event must be a known one that members send and its payload no longer than max_bytes, and
// then its check compares the claim with the sender. A kick vote is counted here as a side effect.
bool Hub::allowed(Room& room, std::string_view topic, const Member* sender, std::string_view payload_json,
                  const Claim& claim, Clock::time_point now) {
  if (!rules_.enabled) return true;
  const RoomEvent* event = claim.event;
  if (event == nullptr || event->sender != RoomEvent::member) return false;
  if (payload_json.size() > event->max_bytes) return false;
  auto holds = [&](auto&& pred) { return std::any_of(room.members.begin(), room.members.end(), pred); };
  // Names and keys are looked up here and on the other nodes. A member here holds its key from its
  // join on, while one elsewhere is seen only through its presence record.
  auto name_held = [&](std::string_view name) {
    return holds([&](const Member& m) { return m.tracked_name() == name; }) || remote_name(topic, name);
  };
  auto has_key = [&](std::string_view key) {
    return holds([&](const Member& m) { return m.config.presence_key == key; }) || remote_key(topic, key);
  };
  switch (event->check) {
    case RoomEvent::player_id:
      // Nor for a player whose key waits for its reconnecting page, nor under a member's name.
      if (sender == nullptr)
        return !has_key(claim.value) && held_key(topic, claim.value, now) == nullptr &&
               !(claim.named && claim.name && name_held(*claim.name));
      // A member speaks only under its own key, and under its tracked name if the event carries
      // one. tracked_name() is empty for an untracked member, so an empty claimed name is ruled
      // out first or it would match.
      return claim.value == sender->config.presence_key &&
             (!claim.named || (claim.name && !claim.name->empty() && *claim.name == sender->tracked_name()));
    case RoomEvent::player_name:
      // Without a membership to compare with, the name must be one that nobody in the room holds.
      if (sender == nullptr) return !name_held(claim.value);
      return !claim.value.empty() && sender->tracked_name() == claim.value;
    // Leaves the switch for the vote handling below it.
    case RoomEvent::kick_vote:
      break;
    case RoomEvent::none:
      return true;
  }
  // A vote, never delivered as sent: it counts when it comes from a player of an account who
  // is not new and names another member, and the target alone hears the kick once the room
  // agrees. Votes are by accounts: a second socket of one account adds nothing.
  if (sender == nullptr || !sender->presence || sender->config.subject.empty() ||
      now - sender->joined_at < rules_.newcomer || claim.value == sender->config.presence_key || !has_key(claim.value))
    return false;
  const std::string& voter = sender->config.presence_key;
  count_kick_vote(room, topic, voter, sender->config.subject, claim.value, payload_json, now);
  if (link_ != nullptr) link_->kick_voted(topic, voter, sender->config.subject, claim.value, payload_json);
  return false;
}

// Cuts the name to kMaxNameChars and makes it differ from the names of all other keys in the room,
// here and elsewhere. A meta without a string name is left alone, and such a member has no name to
// speak under.
void Hub::bind_name(const Room& room, std::string_view topic, const Member& member, boost::json::object& meta) const {
  boost::json::value* name = meta.if_contains("name");
  if (name == nullptr || !name->is_string()) return;
  const std::string& key = member.config.presence_key;
  // Another key's name: the same player tracking from a second tab keeps its own.
  auto taken = [&](std::string_view n) {
    return std::any_of(room.members.begin(), room.members.end(),
                       [&](const Member& m) { return m.config.presence_key != key && m.tracked_name() == n; }) ||
           remote_name(topic, n, key);
  };
  std::string bound = distinct_name(first_chars(name->get_string(), kMaxNameChars), kMaxNameChars, taken);
  if (bound != name->get_string()) *name = bound;
}

// The visit cannot be stopped early, so `found` is kept once set.
bool Hub::remote_key(std::string_view topic, std::string_view key) const {
  bool found = false;
  if (link_ != nullptr)
    link_->for_each_remote_presence(topic, [&](std::string_view k, std::string_view) { found = found || k == key; });
  return found;
}

// Compares the "name" of each remote record, leaving out those of except_key; an empty except_key
// leaves out none. A meta that does not parse counts as having no name.
bool Hub::remote_name(std::string_view topic, std::string_view name, std::string_view except_key) const {
  bool found = false;
  if (link_ != nullptr)
    link_->for_each_remote_presence(topic, [&](std::string_view key, std::string_view meta_json) {
      // Once found, later records must be skipped, because the assignment below would overwrite
      // the answer.
      if (found || (!except_key.empty() && key == except_key)) return;
      boost::system::error_code ec;
      boost::json::value meta = boost::json::parse(meta_json, ec);
      const boost::json::value* n = ec || !meta.is_object() ? nullptr : meta.get_object().if_contains("name");
      found = n != nullptr && n->is_string() && n->get_string() == name;
    });
  return found;
}

// Counts one vote, whether cast here or relayed by another node, and carries out the kick once it
// passes.
void Hub::count_kick_vote(Room& room, std::string_view topic, std::string_view voter, std::string_view account,
                          std::string_view target, std::string_view payload_json, Clock::time_point now) {
  auto here = [&](std::string_view key) {
    return std::any_of(room.members.begin(), room.members.end(),
                       [&](const Member& m) { return m.presence && m.config.presence_key == key; });
  };
  // Only a node where the target is a member counts the vote; the others stop here.
  if (!std::any_of(room.members.begin(), room.members.end(),
                   [&](const Member& m) { return m.config.presence_key == target; }))
    return;
  // Players are the members with a presence record, here and on other nodes, as a page counts
  // the others it sees.
  std::size_t players = static_cast<std::size_t>(
      std::count_if(room.members.begin(), room.members.end(), [](const Member& m) { return m.presence.has_value(); }));
  // With 3 tracked members here, 1 untracked and 2 records elsewhere there are 5 players. The
  // tally gets this number with each vote, so it follows players as they come and go.
  if (link_ != nullptr) link_->for_each_remote_presence(topic, [&](std::string_view, std::string_view) { ++players; });
  auto is_player = [&](std::string_view key) { return here(key) || remote_key(topic, key); };
  std::optional<KickTally::Standing> standing =
      room.kicks.vote(rules_, voter, account, target, players, now, is_player);
  // No standing means there is nothing to announce.
  if (!standing) return;
  announce_vote(room, topic, *standing, now);
  if (standing->result != KickTally::Standing::passed) return;
  // The order matters: the kick and the ban both look the target up among the members, so they
  // come before its removal. The removal is last also because it can erase the room that `room`
  // refers to.
  deliver(room, topic, broadcast_payload("kick", payload_json), target);
  // The target's account stays out for a while: a reload is not a way back in.
  for (const Member& m : room.members)
    if (m.config.presence_key == target && !m.config.subject.empty())
      bans_[ban_key(topic, m.config.subject)] = now + rules_.vote_ban;
  // Out of the room whatever its page does, so every page drops it on the presence leave.
  remove_holders(topic, target, [](const Member&) { return true; });
}

void Hub::announce_vote(Room& room, std::string_view topic, const KickTally::Standing& standing,
                        Clock::time_point now) {
  // Indexed by the standing's result, so the order must stay that of the Standing enum.
  static constexpr std::string_view kResults[] = {"open", "passed", "failed"};
  // Negative when the vote is already over, which is why it is raised to 0 below: a vote that
  // ended 200 ms ago reports ms_left 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(standing.ends - now).count();
  boost::json::object vote{{"target", standing.target},
                           {"by", standing.starter},
                           {"votes", standing.votes},
                           {"needed", standing.needed},
                           {"ms_left", std::max<std::int64_t>(0, left)},
                           {"result", kResults[standing.result]}};
  std::string payload = broadcast_payload("vote", boost::json::serialize(vote));
  // Comes before the local delivery, which moves the payload away.
  if (link_ != nullptr) link_->broadcast_sent(topic, payload, {});
  deliver(room, topic, std::move(payload), {});
}

// Announces the votes whose time has run out. Announcing neither adds nor erases a room, so the
// loop over rooms_ stays valid.
void Hub::expire_votes(Clock::time_point now) {
  // Named entries, not a structured binding: clang 14 cannot capture one.
  for (auto& entry : rooms_) {
    const std::string& topic = entry.first;
    Room& room = entry.second;
    room.kicks.expire(now, [&](const KickTally::Standing& s) { announce_vote(room, topic, s, now); });
  }
}

// Takes in a vote that another node passed on. The checks on the voter's account, record and time
// in the room are made by allowed() where it was cast, and are not repeated here.
void Hub::relay_kick_vote(std::string_view topic, std::string_view voter, std::string_view account,
                          std::string_view target, std::string_view payload_json, Clock::time_point now) {
  if (Room* room = find_room(topic); room != nullptr && rules_.enabled)
    count_kick_vote(*room, topic, voter, account, target, payload_json, now);
}

// An entry whose time is up counts as absent even while it is still stored; at exactly `until` the
// key is free.
const Hub::HeldKey* Hub::held_key(std::string_view topic, std::string_view key, Clock::time_point now) const {
  auto held = held_keys_.find(TopicKey(topic, key));
  return held != held_keys_.end() && now < held->second.until ? &held->second : nullptr;
}

// Only frees memory, as held_key() already ignores these entries.
void Hub::expire_held_keys(Clock::time_point now) {
  std::erase_if(held_keys_, [&](const auto& held) { return held.second.until <= now; });
}

// Empty when nothing is tracked or the meta has no string name. The view is into the stored
// record, so it ends with the next track or untrack.
std::string_view Hub::Member::tracked_name() const {
  const boost::json::value* name = presence ? presence->meta.if_contains("name") : nullptr;
  return name && name->is_string() ? std::string_view(name->get_string()) : std::string_view();
}

// Topic "realtime:a" and subject "u1" give "realtime:a", a newline and "u1". User ids hold no
// newline, so the last one marks where the topic ends.
std::string Hub::ban_key(std::string_view topic, std::string_view subject) {
  std::string key(topic);
  key += '\n';
  key += subject;
  return key;
}

// Returns the time left of the account's ban from this room, or none. Each call first drops all
// lapsed bans, so one that is found has time left.
std::optional<std::chrono::milliseconds> Hub::banned_for(std::string_view topic, std::string_view subject,
                                                         Clock::time_point now) {
  std::erase_if(bans_, [&](const auto& ban) { return ban.second <= now; });
  if (!rules_.enabled || subject.empty()) return std::nullopt;
  auto it = bans_.find(ban_key(topic, subject));
  if (it == bans_.end()) return std::nullopt;
  // Rounded up, so a ban with 0.4 ms left reports 1 ms and not 0.
  return std::chrono::ceil<std::chrono::milliseconds>(it->second - now);
}

// Null when the peer is not in the room. The pointer is into the member list and ends with the
// next join or leave.
const std::string* Hub::presence_key(const Peer& peer, std::string_view topic) const {
  const Room* room = find_room(topic);
  const Member* member = room ? find_member(*room, peer) : nullptr;
  return member ? &member->config.presence_key : nullptr;
}

// Delivers a broadcast from another node to the members here. It is not handed to the link, which
// would send it round again. message_json is the whole pushed payload, so it is parsed only when a
// state may have to be sorted by interest.
void Hub::relay_broadcast(std::string_view topic, std::string_view message_json, std::string_view addressee,
                          Clock::time_point now) {
  Room* room = find_room(topic);
  if (room == nullptr) return;
  if (addressee.empty() && interest_active(*room, topic, now)) {
    boost::system::error_code ec;
    boost::json::value message = boost::json::parse(message_json, ec);
    const boost::json::object* o = message.if_object();
    const boost::json::value* event = o ? o->if_contains("event") : nullptr;
    const boost::json::value* state = o ? o->if_contains("payload") : nullptr;
    if (event != nullptr && event->is_string() && event->get_string() == "state" && state != nullptr) {
      // No sender and no echo: the player is on another node, so no peer here is skipped. The two
      // empty arguments make send_by_interest() take the player from the state's id and serialise
      // the state itself.
      send_by_interest(*room, topic, *state, {}, {}, std::string(message_json), nullptr, nullptr, now);
      return;
    }
  }
  deliver(*room, topic, std::string(message_json), addressee);
}

// For members here only: the change came from another node and is not passed back to the link.
void Hub::relay_presence_diff(std::string_view topic, std::string_view diff_json) {
  if (Room* room = find_room(topic)) send_presence_diff(*room, topic, diff_json);
}

void Hub::send_presence_state_to_all(std::string_view topic) {
  const Room* room = find_room(topic);
  if (room == nullptr) return;
  for (const Member& m : room->members)
    if (m.config.presence_enabled) send_presence_state(*room, m, topic);
}

// Visits the tracked members of this node. The visitor gets references into the rooms, so it must
// not change them during the walk.
void Hub::for_each_presence(const PresenceVisitor& visit) const {
  for (const auto& [topic, room] : rooms_)
    for (const Member& m : room.members)
      if (m.presence) visit(topic, m.config.presence_key, m.config.subject, m.presence->phx_ref, m.presence->meta_json);
}

void Hub::remove_keys_held_elsewhere(std::string_view topic) {
  const Room* room = find_room(topic);
  if (!rules_.enabled || link_ == nullptr || room == nullptr) return;
  // Collected first, as copies, because removing a holder changes the member list being read.
  std::vector<std::pair<std::string, std::string>> refused;  // key, subject
  for (const Member& m : room->members)
    if (link_->key_held_elsewhere(topic, m.config.presence_key, m.config.subject))
      refused.emplace_back(m.config.presence_key, m.config.subject);
  for (const auto& holder : refused) {
    const std::string& subject = holder.second;  // a named copy: clang 14 cannot capture a structured binding
    // Matching the subject too spares a member that holds the same key for another account.
    remove_holders(topic, holder.first, [&](const Member& m) { return m.config.subject == subject; });
  }
}

void Hub::take_over_key(std::string_view topic, std::string_view key, std::string_view subject) {
  // Removes this account's connections only: a message about one user must not put out another who
  // holds the same key.
  if (rules_.enabled) remove_holders(topic, key, [&](const Member& m) { return m.config.subject == subject; });
}

// Sends one member the full list of presences. Two connections tracking key K appear as one entry,
// {"K":{"metas":[m1,m2]}}.
void Hub::send_presence_state(const Room& room, const Member& to, std::string_view topic) {
  // Members in join order, grouped by key (one key may be tracked from several connections).
  boost::json::object state;
  for (const Member& m : room.members) {
    if (!m.presence) continue;
    // The lookup inserts a null for a key seen for the first time, which the next line turns into
    // an entry with an empty list.
    boost::json::value& entry = state[m.config.presence_key];
    if (!entry.is_object()) entry = boost::json::object{{"metas", boost::json::array()}};
    entry.as_object()["metas"].as_array().push_back(m.presence->meta);
  }
  // Then those on other nodes.
  if (link_ != nullptr) {
    link_->for_each_remote_presence(topic, [&](std::string_view key, std::string_view meta_json) {
      boost::system::error_code ec;
      boost::json::value meta = boost::json::parse(meta_json, ec);
      // A remote record that does not parse is left out, and the rest of the state still goes out.
      if (ec) return;
      boost::json::value& entry = state[key];
      if (!entry.is_object()) entry = boost::json::object{{"metas", boost::json::array()}};
      entry.as_object()["metas"].as_array().push_back(std::move(meta));
    });
  }
  to.peer->send(encode_json(to.peer->framing(), to.join_ref, std::nullopt, topic, "presence_state", std::move(state)));
}

// Gathered states go first, so a player's last states are not queued behind the diff that
// announces its leave. Only members that enabled presence get the diff.
void Hub::send_presence_diff(Room& room, std::string_view topic, std::string_view diff_json) {
  flush_far_states(room, topic);
  FanOut out(topic, "presence_diff", std::string(diff_json));
  for (const Member& m : room.members)
    if (m.config.presence_enabled) m.peer->send(out.frame(m.peer->framing()));
}

bool Hub::is_member(const Peer& peer, std::string_view topic) const {
  const Room* room = find_room(topic);
  return room != nullptr && find_member(*room, peer) != nullptr;
}

// Counts the connections on this node, tracked or not; members on other nodes are not included.
std::size_t Hub::member_count(std::string_view topic) const {
  const Room* room = find_room(topic);
  return room ? room->members.size() : 0;
}

}  // namespace kelto::realtime
