// See cluster.hpp.
#include "realtime/cluster.hpp"

#include "realtime/cluster_wire.hpp"
#include "realtime/message.hpp"
#include "realtime/presence_diff.hpp"

#include "log.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace kelto::realtime {

namespace json = boost::json;
namespace wire = cluster_wire;

namespace {

// The beat of everything periodic: pings, heartbeats, reaping, unsubscribing and the countdown to
// the next reconciliation.
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kReconnectDelay = std::chrono::milliseconds(500);
// A room without members here keeps its subscription this long (pages come back quickly).
constexpr auto kUnsubscribeDelay = std::chrono::seconds(5);
// Redis that answers nothing for this long is treated as gone.
constexpr auto kReplyTimeout = std::chrono::seconds(5);
constexpr int kReconcileTicks = 30;
// The reads that follow a subscription only add presences, so one that vanished from Redis during
// an outage stays in the mirror until this early pass, on the third tick after coming up.
constexpr int kReconcileAfterUpTicks = 3;
constexpr auto kStopTimeout = std::chrono::seconds(1);

}  // namespace

// Nothing is opened before start(). The io context and the hub are held by reference and the
// handlers capture this, so both must outlive the link, and the link must outlive its pending
// handlers.
Cluster::Cluster(boost::asio::io_context& io, Hub& hub, redis::Endpoint endpoint, std::string node_id)
    : io_(io), hub_(hub), endpoint_(std::move(endpoint)), node_id_(std::move(node_id)), timer_(io) {}

void Cluster::start() {
  connect();
  tick();
}

// Opens both connections and waits for both answers before deciding. One success and one failure
// count waiting down 2, 1, 0 with failed set, so on_down runs once and closes the one that did
// open.
void Cluster::connect() {
  if (stopping_) return;
  commands_ = std::make_shared<redis::Connection>(io_, endpoint_);
  subscriber_ = std::make_shared<redis::Connection>(io_, endpoint_);
  auto waiting = std::make_shared<int>(2);
  auto failed = std::make_shared<bool>(false);
  auto ready = [this, waiting, failed, commands = commands_](bool ok) {
    // The captured pointer keeps the old connection object alive, so a newer attempt cannot get
    // the same address and the comparison tells attempts apart reliably.
    if (commands != commands_) return;  // an attempt given up on
    if (!ok) *failed = true;
    if (--*waiting > 0) return;
    if (*failed) return on_down();
    on_up();
  };
  commands_->open(ready);
  subscriber_->open(ready);
}

void Cluster::on_up() {
  up_ = true;
  // Counts silence from now; otherwise the first tick would measure it from before the connection
  // existed and drop it again.
  last_pong_ = Clock::now();
  log_line("cluster: node " + node_id_ + " connected to Redis at " + redis::describe(endpoint_));
  commands_->on_closed = [this] { on_down(); };
  subscriber_->on_closed = [this] { on_down(); };
  subscriber_->on_push = [this](const redis::Reply& push) { on_push(push); };
  announce();
  // Rooms outlive an outage, including those opened during it. None is waiting for its state at
  // this point, so what the reads find reaches members as a diff.
  for (auto& [topic, room] : rooms_) subscribe(topic);
  reconcile_in_ = kReconcileAfterUpTicks;
}

// Ends a failed attempt as well as a lost connection. Resetting both pointers matters: a null
// commands_ tells the retry that no attempt is under way, and makes late answers of the old one
// recognizable.
void Cluster::on_down() {
  bool was_up = up_;
  up_ = false;
  if (commands_) commands_->close();
  if (subscriber_) subscriber_->close();
  commands_.reset();
  subscriber_.reset();
  if (was_up) log_line("cluster: lost Redis; rooms carry on here alone until it is back");
  // Members waiting for the other nodes' presences get what is known.
  for (auto& [topic, room] : rooms_) {
    if (!room.waiting_state) continue;
    // Cleared before the hub is called, so presence_ready already answers true for this room.
    room.waiting_state = false;
    hub_.send_presence_state_to_all(topic);
  }
  if (stopping_) return;
  // The handler holds the timer, which would otherwise be destroyed on return and cancel the wait.
  auto retry = std::make_shared<boost::asio::steady_timer>(io_, kReconnectDelay);
  retry->async_wait([this, retry](boost::system::error_code ec) {
    // If several retries are pending, the first to fire sets commands_ and the others do nothing.
    if (!ec && !up_ && !commands_) connect();
  });
}

// Arms the next tick before working, so the early returns below, and outages, do not stop the
// beat.
void Cluster::tick() {
  timer_.expires_after(kTick);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopping_) return;
    tick();
  });
  if (!up_) return;
  auto now = Clock::now();
  // Each connection is watched on its own: commands_ for an overdue reply, subscriber_ for the age
  // of its last push or pong. on_down resets both pointers, so nothing below may run after it.
  if (now - commands_->waiting_since() > kReplyTimeout || now - last_pong_ > kReplyTimeout) return on_down();
  // Keeps last_pong_ fresh when the rooms are quiet; without it five seconds without messages
  // would look like a lost connection.
  subscriber_->command({"PING"}, [this](const redis::Reply&) { last_pong_ = Clock::now(); });
  // ZADD answers 1 for a member it added and 0 for one whose score it only updated.
  commands_->command(wire::heartbeat_command(node_id_), [this](const redis::Reply& r) {
    // Not registered before this beat: Redis lost its data, or this node was taken for dead.
    if (up_ && r.type == redis::Reply::Type::integer && r.integer == 1) announce();
  });
  // Follows this node's own heartbeat on the same connection, so its score is fresh when the
  // script looks for silent nodes.
  commands_->command(wire::reap_command(kNodeExpiry.count(), ""));

  for (auto it = rooms_.begin(); it != rooms_.end();) {
    // A room closed at second 10 goes at the first tick past second 15. Its mirror goes with it,
    // so the next member starts a new Room and waits for a new read; one returning sooner finds
    // both still there.
    if (!it->second.local && now - it->second.closed_at > kUnsubscribeDelay) {
      subscriber_->command({"UNSUBSCRIBE", wire::room_channel(it->first)});
      it = rooms_.erase(it);
    } else {
      ++it;
    }
  }
  // Waiting rooms are passed over because their first read is still to be answered. The others are
  // read with drop_missing, which also finds leaves whose message was lost.
  if (--reconcile_in_ <= 0) {
    reconcile_in_ = kReconcileTicks;
    for (auto& [topic, room] : rooms_)
      if (!room.waiting_state) read_presences(topic, true);
  }
}

void Cluster::announce() {
  // What this node wrote before may be stale (changes made while Redis was away): withdraw
  // it, then write every presence here again. Others see these as leaves, then joins.
  commands_->command(wire::reap_command(kNodeExpiry.count(), node_id_));
  hub_.for_each_presence([&](std::string_view topic, std::string_view key, std::string_view subject,
                             std::string_view ref, std::string_view meta) {
    publish_presence(topic, key, subject, ref, meta, {}, presence_diff({{key, meta}}, {}));
  });
  // The withdrawal above removed this node from the sorted set. Registering it again here makes
  // the next beat in tick answer 0; with 1 it would announce everything once more.
  commands_->command(wire::heartbeat_command(node_id_));
}

// The confirmation arrives as a push, and on_push then starts the read of the hash.
void Cluster::subscribe(const std::string& topic) { subscriber_->command({"SUBSCRIBE", wire::room_channel(topic)}); }

// Looks up by view without building a string. The pointer holds until the room is erased;
// inserting other rooms does not move it.
Cluster::Room* Cluster::find(std::string_view topic) {
  auto it = rooms_.find(topic);
  return it == rooms_.end() ? nullptr : &it->second;
}

void Cluster::room_opened(std::string_view topic) {
  auto [it, fresh] = rooms_.try_emplace(std::string(topic));
  it->second.local = true;
  // A known room is still subscribed and mirrored, so its members need not wait. While Redis is
  // away they do not wait either, and on_up subscribes the room later.
  if (!fresh || !up_) return;
  it->second.waiting_state = true;
  subscribe(it->first);
}

// Only notes the time. The subscription and mirror stay, and keep following presences, until tick
// removes the room.
void Cluster::room_closed(std::string_view topic) {
  if (Room* room = find(topic)) {
    room->local = false;
    room->closed_at = Clock::now();
  }
}

bool Cluster::presence_ready(std::string_view topic) const {
  auto it = rooms_.find(topic);
  return it == rooms_.end() || !it->second.waiting_state;
}

// The visitor runs while the mirror is being iterated, so it must not cause presences to be added
// or removed.
void Cluster::for_each_remote_presence(std::string_view topic, const PresenceVisitor& visit) const {
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return;
  for (const auto& [ref, p] : it->second.remote) visit(p.key, p.meta);
}

// With a key held remotely by subject "u1", this is false for "u1" and true for "u2". An empty
// subject matches no holder as its own, so for it any remote holder counts.
bool Cluster::key_held_elsewhere(std::string_view topic, std::string_view key, std::string_view subject) const {
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return false;
  return std::any_of(it->second.remote.begin(), it->second.remote.end(), [&](const auto& entry) {
    const RemotePresence& p = entry.second;
    return p.key == key && (subject.empty() || p.subject != subject);
  });
}

void Cluster::key_taken_over(std::string_view topic, std::string_view key, std::string_view subject) {
  if (up_) publish(topic, wire::Kind::takeover, wire::takeover_body(key, subject));
}

void Cluster::presence_changed(std::string_view topic, std::string_view key, std::string_view subject,
                               std::string_view joined_ref, std::string_view joined_meta, std::string_view left_ref,
                               std::string_view diff_json) {
  // While Redis is away nothing is written; coming back, the node announces all it has.
  if (up_) publish_presence(topic, key, subject, joined_ref, joined_meta, left_ref, diff_json);
}

// Write and publication travel in one script, so no other node can see the one without the other.
// With both refs given, the left one is removed and the joined one stored under a single diff.
void Cluster::publish_presence(std::string_view topic, std::string_view key, std::string_view subject,
                               std::string_view joined_ref, std::string_view joined_meta, std::string_view left_ref,
                               std::string_view diff_json) {
  // An empty ref makes the script skip storing, so no record is built for a pure leave.
  std::string record = joined_ref.empty() ? std::string() : wire::presence_record(node_id_, subject, key, joined_meta);
  commands_->command(wire::presence_command(
      node_id_, topic, joined_ref, std::move(record), left_ref,
      wire::channel_message(wire::Kind::presence, node_id_, wire::presence_change_body(subject, diff_json))));
}

// Callers check up_ first, because commands_ is null while Redis is away. Sharing that connection
// with the presence writes keeps the two in order.
void Cluster::publish(std::string_view topic, wire::Kind kind, std::string_view body) {
  commands_->command({"PUBLISH", wire::room_channel(topic), wire::channel_message(kind, node_id_, body)});
}

void Cluster::broadcast_sent(std::string_view topic, std::string_view message_json, std::string_view addressee) {
  if (!up_) return;
  if (addressee.empty())
    publish(topic, wire::Kind::broadcast, message_json);
  else
    publish(topic, wire::Kind::addressed, wire::addressed_body(addressee, message_json));
}

// The body takes its four texts in another order than this method does, and as all are string
// views the compiler would not notice a swap.
void Cluster::kick_voted(std::string_view topic, std::string_view voter, std::string_view account,
                         std::string_view target, std::string_view payload_json) {
  if (up_) publish(topic, wire::Kind::kick_vote, wire::kick_vote_body(voter, target, payload_json, account));
}

void Cluster::on_push(const redis::Reply& push) {
  // Any push proves the connection alive, even one that is ignored below.
  last_pong_ = Clock::now();
  if (push.type != redis::Reply::Type::array || push.elements.size() < 2) return;
  const std::string& kind = push.elements[0].str;
  auto channel_topic = wire::topic_of_channel(push.elements[1].str);
  if (!channel_topic) return;
  std::string_view topic = *channel_topic;
  if (kind == "subscribe") {
    // Subscribed first, then the hash is read: a change after the read arrives as a message.
    if (find(topic) != nullptr) read_presences(std::string(topic), false);
  } else if (kind == "message" && push.elements.size() >= 3) {
    on_message(topic, push.elements[2].str);
  }
}

// Presence changes are applied even to a room without members here, so its mirror is current if
// one returns in time. The other kinds matter only to members and are skipped then. A kind that
// matches no case is ignored.
void Cluster::on_message(std::string_view topic, std::string_view text) {
  auto message = wire::parse_channel_message(text);
  if (!message || message->node == node_id_) return;  // our own: already delivered here
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return;
  switch (message->kind) {
    case wire::Kind::broadcast:
      if (it->second.local) hub_.relay_broadcast(topic, message->body);
      break;
    case wire::Kind::addressed:
      if (auto addressed = wire::parse_addressed(message->body); addressed && it->second.local)
        hub_.relay_broadcast(topic, addressed->payload, addressed->addressee);
      break;
    case wire::Kind::presence:
      if (auto change = wire::parse_presence_change(message->body))
        apply_remote_diff(it->first, it->second, message->node, change->subject, change->diff);
      break;
    case wire::Kind::kick_vote:
      if (auto vote = wire::parse_kick_vote(message->body); vote && it->second.local)
        hub_.relay_kick_vote(topic, vote->voter, vote->account, vote->target, vote->payload);
      break;
    case wire::Kind::takeover:
      if (auto takeover = wire::parse_takeover(message->body); takeover && it->second.local)
        hub_.take_over_key(topic, takeover->key, takeover->subject);
      break;
  }
}

// Updates the mirror first, then tells the members only what really changed it. Text that does not
// parse to an object leaves the mirror untouched.
void Cluster::apply_remote_diff(const std::string& topic, Room& room, std::string_view node, std::string_view subject,
                                std::string_view diff_json) {
  boost::system::error_code ec;
  json::value diff = json::parse(diff_json, ec);
  if (ec || !diff.is_object()) return;
  // Metas as text, kept alive while the relayed diff is built.
  std::vector<std::pair<std::string, std::string>> joined;
  std::vector<std::pair<std::string, std::string>> left;
  for_each_meta(diff.as_object().if_contains("joins"), [&](std::string_view key, const json::value& meta) {
    std::string_view ref = ref_of(meta);
    // The same join can come both from the hash and as a message; the ref lets only the first
    // count.
    if (ref.empty() || room.remote.contains(std::string(ref))) return;
    std::string text = json::serialize(meta);
    room.remote.emplace(std::string(ref),
                        RemotePresence{std::string(node), std::string(subject), std::string(key), text, ++room.seq});
    joined.emplace_back(key, std::move(text));
  });
  for_each_meta(diff.as_object().if_contains("leaves"), [&](std::string_view key, const json::value& meta) {
    std::string ref(ref_of(meta));
    if (ref.empty()) return;
    // Noted even for an unknown ref, since a read may be under way that still lists it. If the
    // read was asked at 5 and the leave gets 6, read_presences sees 6 > 5 and does not bring the
    // ref back.
    room.gone[ref] = ++room.seq;
    auto p = room.remote.find(ref);
    if (p == room.remote.end()) return;
    // The leave is relayed with the meta the mirror held, moved out before the entry is erased.
    left.emplace_back(key, std::move(p->second.meta));
    room.remote.erase(p);
  });
  // Waiting members have had no state yet; they get the whole mirror once the read is answered, so
  // a diff now would be too early.
  if (!room.local || room.waiting_state || (joined.empty() && left.empty())) return;
  PresenceEntries joins(joined.begin(), joined.end());
  PresenceEntries leaves(left.begin(), left.end());
  hub_.relay_presence_diff(topic, presence_diff(joins, leaves));
}

// Merges the room's hash into the mirror. Replies arrive later, so sequence numbers decide whether
// the snapshot or a message received meanwhile is newer.
void Cluster::read_presences(const std::string& topic, bool drop_missing) {
  Room* room = find(topic);
  if (room == nullptr || !up_) return;
  // Taken before the command is sent, so every change that arrives while it is under way gets a
  // higher number.
  std::uint64_t asked = ++room->seq;
  commands_->command({"HGETALL", wire::presence_hash(topic)}, [this, topic, asked,
                                                               drop_missing](const redis::Reply& reply) {
    // Looked up again by name, because tick may have erased the room meanwhile and a kept pointer
    // would dangle.
    Room* room = find(topic);
    if (room == nullptr || reply.type != redis::Reply::Type::array) return;
    // ref -> record, for the refs of other nodes.
    std::unordered_map<std::string_view, std::string_view> snapshot;
    // HGETALL answers a flat list, ref1, record1, ref2, record2, hence the step of two.
    for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
      std::string_view record = reply.elements[i + 1].str;
      // This node's own presences are in the hash too, but the hub already has them as members.
      if (wire::node_of_record(record) == node_id_) continue;
      snapshot.emplace(reply.elements[i].str, record);
    }
    std::vector<std::pair<std::string, std::string>> joined;
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& [ref, record] : snapshot) {
      std::string key_ref(ref);
      if (room->remote.contains(key_ref)) continue;
      // Left after the read was asked for: the read may predate the leave.
      if (auto g = room->gone.find(key_ref); g != room->gone.end() && g->second > asked) continue;
      auto r = wire::parse_presence_record(record);
      if (!r) continue;
      RemotePresence p{std::move(r->node), std::move(r->subject), std::move(r->key), std::move(r->meta), ++room->seq};
      joined.emplace_back(p.key, p.meta);
      room->remote.emplace(std::move(key_ref), std::move(p));
    }
    if (drop_missing) {
      for (auto it = room->remote.begin(); it != room->remote.end();) {
        // Only what was known when the read was asked for can be missing from it.
        if (it->second.added < asked && !snapshot.contains(it->first)) {
          left.emplace_back(it->second.key, std::move(it->second.meta));
          it = room->remote.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Older marks are spent: those leaves were in the hash before this read was asked for, and
    // earlier reads have been answered. Without this the map would grow with every leave.
    std::erase_if(room->gone, [&](const auto& g) { return g.second < asked; });
    if (room->waiting_state) {
      room->waiting_state = false;
      // Until this read, key_held_elsewhere could not know of all remote holders. Clashing keys
      // are settled first, so the state sent next no longer shows them.
      hub_.remove_keys_held_elsewhere(topic);
      hub_.send_presence_state_to_all(topic);
      return;
    }
    if (!room->local || (joined.empty() && left.empty())) return;
    PresenceEntries joins(joined.begin(), joined.end());
    PresenceEntries leaves(left.begin(), left.end());
    hub_.relay_presence_diff(topic, presence_diff(joins, leaves));
  });
}

// Setting stopping_ first keeps on_down from retrying and tick from arming again. The withdrawal
// makes the others see the leaves at once, not only after kNodeExpiry.
void Cluster::stop(std::function<void()> done) {
  stopping_ = true;
  timer_.cancel();
  // Runs on the reply or on the timeout, whichever is first. Emptying done before calling it turns
  // the second run, which cancelling the timer also causes, into a no-op.
  auto finish = std::make_shared<std::function<void()>>([this, done = std::move(done)]() mutable {
    if (!done) return;
    if (commands_) commands_->close();
    if (subscriber_) subscriber_->close();
    std::exchange(done, nullptr)();
  });
  // Without Redis nothing can be withdrawn, so done is called right away.
  if (!up_) return (*finish)();
  auto timeout = std::make_shared<boost::asio::steady_timer>(io_, kStopTimeout);
  timeout->async_wait([finish, timeout](boost::system::error_code) { (*finish)(); });
  commands_->command(wire::reap_command(kNodeExpiry.count(), node_id_), [finish, timeout](const redis::Reply&) {
    timeout->cancel();
    (*finish)();
  });
}

// The endpoint is copied at each call, so the factory can be used more than once.
NodeLinkFactory cluster_link(redis::Endpoint endpoint) {
  return [endpoint = std::move(endpoint)](boost::asio::io_context& io, Hub& hub, const std::string& node_id) {
    return std::unique_ptr<NodeLink>(std::make_unique<Cluster>(io, hub, endpoint, node_id));
  };
}

}  // namespace kelto::realtime
