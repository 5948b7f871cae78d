// See client.hpp.
#include "realtime/client.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <utility>

namespace kelto::realtime {

namespace json = boost::json;

namespace {

constexpr std::string_view kPhoenixTopic = "phoenix";

// Clients keep presences in plain objects keyed by presence key: a key naming a member every
// object inherits ("constructor", "__proto__", ...) makes their presence code throw, so one
// member joining with it would hide the room from everyone who joins after.
bool names_object_member(std::string_view key) {
  static constexpr std::string_view kMembers[] = {
      "__proto__", "constructor", "hasOwnProperty",   "isPrototypeOf",    "propertyIsEnumerable", "toLocaleString",
      "toString",  "valueOf",     "__defineGetter__", "__defineSetter__", "__lookupGetter__",     "__lookupSetter__"};
  return std::find(std::begin(kMembers), std::end(kMembers), key) != std::end(kMembers);
}

// A member that is missing or not a boolean counts as not given, so "self": "true" yields the
// fallback.
bool flag(const json::object* obj, std::string_view name, bool fallback) {
  if (obj == nullptr) return fallback;
  const json::value* v = obj->if_contains(name);
  if (v == nullptr || !v->is_bool()) return fallback;
  return v->get_bool();
}

// Null goes in and comes out, so lookups can be chained through config without a test at each
// level.
const json::object* child_object(const json::object* obj, std::string_view name) {
  if (obj == nullptr) return nullptr;
  const json::value* v = obj->if_contains(name);
  return v ? v->if_object() : nullptr;
}

}  // namespace

// Hub, peer, limits and auth are kept as references and must outlive the client.
Client::Client(Hub& hub, Peer& peer, const Limits& limits, const Auth& auth, Clock::time_point now)
    : hub_(hub),
      peer_(peer),
      limits_(limits),
      auth_(auth),
      bucket_(limits.message_rate, limits.message_burst, now),
      presence_bucket_(limits.presence_rate, limits.presence_burst, now),
      flood_(now),
      spoofs_(now),
      now_(now) {}

// Three outcomes: admitted; dropped in silence; or, once flood_ finds too many drops within its
// window, dropped with a reason to close the connection.
Client::Admission Client::admit(Clock::time_point now) {
  if (bucket_.take(now)) return {true, std::nullopt};
  if (flood_.add(limits_.flood_drops, limits_.flood_window, now)) return {false, "rate limit exceeded"};
  return {};
}

// A frame is charged before it is decoded, so malformed ones use up the rate as well. Those that
// do not decode, and binary ones under a framing other than v2, are ignored without a reply.
std::optional<std::string> Client::on_frame(std::string_view data, bool binary, Clock::time_point now) {
  Admission a = admit(now);
  if (!a.admitted) return a.close;
  if (binary && peer_.framing() != Framing::v2) return std::nullopt;
  Decoded d = binary ? decode_binary(data) : decode_text(peer_.framing(), data);
  // The handlers read the frame's time from now_, so it must be set before handle.
  now_ = now;
  if (d.message) handle(*d.message);
  // on_broadcast leaves its reason to close in close_; taking it out here resets it for the next
  // frame.
  return std::exchange(close_, std::nullopt);
}

void Client::leave_all() {
  for (const std::string& topic : topics_) hub_.leave(peer_, topic);
  topics_.clear();
}

// Drops only this side's record: the hub has already ended the membership, so it is not told
// again.
void Client::forget(std::string_view topic) { std::erase(topics_, topic); }

bool Client::joined(std::string_view topic) const {
  return std::find(topics_.begin(), topics_.end(), topic) != topics_.end();
}

// Echoes the request's join_ref and ref, by which the client matches the answer to what it sent.
void Client::reply(const Message& m, std::string_view status, json::object response) {
  peer_.send(encode_json(peer_.framing(), m.join_ref, m.ref, m.topic, "phx_reply",
                         json::object{{"status", status}, {"response", std::move(response)}}));
}

void Client::refuse(const Message& m, std::string_view reason) { reply(m, "error", {{"reason", reason}}); }

// The order matters: heartbeats belong to no room, and joins and leaves must work without a
// membership, so they come before the joined test. Past it, the handlers can rely on the topic
// being joined.
void Client::handle(Message& m) {
  if (m.topic == kPhoenixTopic) {
    if (m.event == "heartbeat")
      reply(m, "ok");
    else
      refuse(m, "unknown event");
    return;
  }
  if (m.event == "phx_join") return on_join(m);
  if (m.event == "phx_leave") return on_leave(m);
  if (!joined(m.topic)) return refuse(m, "unmatched topic");
  if (m.event == "presence") return on_presence(m);
  if (m.event == "broadcast") return on_broadcast(m);
  // The client pushes a fresh token to joined channels after each refresh. The rooms act on
  // the token only at the join, so there is nothing to do and no reply is expected.
  if (m.event == "access_token") return;
  refuse(m, "unknown event");
}

// Every refusal comes before the ok and before any change to topics_ or subjects_, so a refused
// join leaves an earlier membership of the same topic as it was.
void Client::on_join(Message& m) {
  const json::object* payload = m.payload.if_object();
  if (payload == nullptr) return refuse(m, "join payload must be an object");
  if (m.topic.empty()) return refuse(m, "empty topic");
  // Joining a topic already held adds no channel, so it is allowed even at the limit.
  if (!joined(m.topic) && topics_.size() >= limits_.max_channels) return refuse(m, "too many channels");

  const json::object* config = child_object(payload, "config");
  if (flag(config, "private", false)) return refuse(m, "private channels are not supported");
  if (!hub_.admit_join(Clock::now())) return refuse(m, "too many joins on this server, retrying");

  JoinConfig jc;
  // A missing or null token leaves the subject empty, the same as a token that caller_of judges to
  // be a public join.
  if (const json::value* token = payload->if_contains("access_token"); token && !token->is_null()) {
    if (!token->is_string()) return refuse(m, "Unauthorized: access_token must be a string");
    auto user = auth_.caller_of(token->get_string());
    if (!user) return refuse(m, "Unauthorized: " + user.error().message);
    // A public join has no account to look up. The address is passed empty, which asks about the
    // account alone.
    if (auth_.banned && !user->empty()) {
      if (auto why = auth_.banned(*user, {})) return refuse(m, *why);
    }
    jc.subject = std::move(*user);
  }

  const json::object* broadcast = child_object(config, "broadcast");
  jc.self = flag(broadcast, "self", false);
  jc.ack = flag(broadcast, "ack", false);
  const json::object* presence = child_object(config, "presence");
  // Clients that predate the `enabled` flag always expect presence.
  jc.presence_enabled = flag(presence, "enabled", true);
  if (presence != nullptr) {
    if (const json::value* key = presence->if_contains("key"); key && key->is_string())
      jc.presence_key = std::string(key->get_string());
  }
  if (jc.presence_key.size() > kMaxTopicBytes) return refuse(m, "presence key too long");
  // Filled in before the checks below, so that may_join judges the key the member will really
  // have. A key that is not a string counts as missing.
  if (jc.presence_key.empty()) jc.presence_key = hub_.invent_presence_key();
  if (hub_.rules().enabled && names_object_member(jc.presence_key)) return refuse(m, "presence key not allowed");
  if (!hub_.may_join(peer_, m.topic, jc, now_)) return refuse(m, "presence key in use");
  // Milliseconds are rounded up to whole seconds: 1500 gives 2499 / 1000 = 2, and 1 gives 1, so a
  // ban still running is never shown as 0 s.
  if (auto ban = hub_.banned_for(m.topic, jc.subject, now_))
    return refuse(m, "voted out of this room for " + std::to_string((ban->count() + 999) / 1000) + " s more");

  // Sent before hub_.join, so the client has its ok ahead of whatever the join itself sends.
  reply(m, "ok", {{"postgres_changes", json::array()}});
  if (!joined(m.topic)) topics_.push_back(m.topic);
  // Each user is listed once however many rooms are joined, and stays listed after leaving them.
  if (!jc.subject.empty() && std::find(subjects_.begin(), subjects_.end(), jc.subject) == subjects_.end())
    subjects_.push_back(jc.subject);
  // A join's ref is its join_ref; pushes to this member carry it.
  hub_.join(peer_, m.topic, m.join_ref ? m.join_ref : m.ref, std::move(jc), now_);
}

// Leaving a topic that is not joined is answered with ok too, so a repeated leave does no harm;
// the hub hears only of a real one.
void Client::on_leave(const Message& m) {
  reply(m, "ok");
  auto it = std::find(topics_.begin(), topics_.end(), m.topic);
  if (it == topics_.end()) return;
  topics_.erase(it);
  hub_.leave(peer_, m.topic);
}

// A track passes every check on its content before it takes from presence_bucket_, so a refused
// one does not use up the allowance. Untrack is not charged there at all.
void Client::on_presence(const Message& m) {
  const json::object* payload = m.payload.if_object();
  const json::value* event = payload ? payload->if_contains("event") : nullptr;
  if (event == nullptr || !event->is_string()) return refuse(m, "presence event missing");
  if (event->get_string() == "untrack") {
    reply(m, "ok");
    hub_.untrack(peer_, m.topic);
    return;
  }
  if (event->get_string() != "track") return refuse(m, "unknown presence event");

  // Without a payload, or with null, the member is tracked with an empty meta.
  json::object meta;
  if (const json::value* p = payload->if_contains("payload"); p && !p->is_null()) {
    if (!p->is_object()) return refuse(m, "presence payload must be an object");
    meta = p->get_object();
  }
  // The server names metas; a client's own refs would break leave matching.
  meta.erase("phx_ref");
  meta.erase("phx_ref_prev");
  // Measured as serialized text, after the refs are removed, so those do not count towards the
  // limit.
  if (json::serialize(meta).size() > limits_.max_presence_meta_bytes) return refuse(m, "presence payload too large");
  if (hub_.rules().enabled) {
    // The id may be left out, but one that is given must be the string the member joined with:
    // with key "u1", an id of "u2" or the number 1 is refused.
    const json::value* id = meta.if_contains("id");
    const std::string* key = hub_.presence_key(peer_, m.topic);
    if (id != nullptr && (key == nullptr || !id->is_string() || id->get_string() != *key))
      return refuse(m, "presence id must be the join's presence key");
  }
  // Every track is a diff to the whole room: its own low rate keeps one member from
  // multiplying its traffic by the room's size.
  if (!presence_bucket_.take(now_)) return refuse(m, "presence updates too frequent");
  reply(m, "ok");
  hub_.track(peer_, m.topic, std::move(meta));
}

void Client::on_broadcast(const Message& m) {
  const json::object* payload = m.payload.if_object();
  const json::value* event = payload ? payload->if_contains("event") : nullptr;
  if (event == nullptr || !event->is_string()) return refuse(m, "broadcast event missing");
  if (event->get_string().size() > kMaxEventBytes) return refuse(m, "broadcast event too long");
  const json::value* inner = payload->if_contains("payload");
  // A missing payload is passed on as empty text, which differs from a payload of null, serialized
  // as "null".
  std::string inner_json = inner ? json::serialize(*inner) : std::string();
  // The hub gets the identity claimed in the message beside its text, and its result says whether
  // the claim was spoofed and whether an ok is due.
  Hub::Sent sent =
      hub_.broadcast(&peer_, m.topic, event->get_string(), inner_json, claim_of(event->get_string(), inner), now_);
  // Only spoofed messages are counted. When too many fall within the window the reason is stored,
  // and on_frame returns it once this handler is done.
  if (sent.spoofed && spoofs_.add(hub_.rules().spoof_drops, hub_.rules().spoof_window, now_))
    close_ = "spoofed identity";
  if (sent.ack) reply(m, "ok");
}

}  // namespace kelto::realtime
