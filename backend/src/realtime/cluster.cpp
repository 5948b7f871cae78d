// See cluster.hpp.
#include "realtime/cluster.hpp"

#include "realtime/message.hpp"

#include "log.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace kelto::realtime {

namespace json = boost::json;

namespace {

constexpr std::string_view kChannelPrefix = "kelto:room:";
constexpr std::string_view kPresencePrefix = "kelto:presence:";
constexpr std::size_t kNodeIdChars = 16;
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kReconnectDelay = std::chrono::milliseconds(500);
// A room without members here keeps its subscription this long (pages come back quickly).
constexpr auto kUnsubscribeDelay = std::chrono::seconds(5);
// Redis that answers nothing for this long is treated as gone.
constexpr auto kReplyTimeout = std::chrono::seconds(5);
constexpr int kReconcileTicks = 30;
constexpr int kReconcileAfterUpTicks = 3;
constexpr auto kStopTimeout = std::chrono::seconds(1);

// Messages on a room's channel: a kind letter, the sending node's id, then the body.
constexpr char kBroadcast = 'b';  // body: the broadcast payload object
constexpr char kPresence = 'p';   // body: a presence_diff
constexpr char kKickVote = 'k';   // body: [voter key, target key, kick payload]
constexpr char kAddressed = 'a';  // body: the addressee's key as a JSON string, '\n', the payload

// A presence in the room's hash is "<node>\n<key as a JSON string>\n<meta>"; in the node's
// set, "<ref>\n<topic>" (refs hold no newline; JSON text outside strings holds none either).
constexpr std::string_view kHeartbeatScript = R"(
local t = redis.call('TIME')
return redis.call('ZADD', 'kelto:nodes', tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000), ARGV[1])
)";

// ARGV: node, topic, joined ref, joined record, left ref, message to publish.
constexpr std::string_view kPresenceScript = R"(
local h = 'kelto:presence:' .. ARGV[2]
local n = 'kelto:node:' .. ARGV[1]
if ARGV[5] ~= '' then
  redis.call('HDEL', h, ARGV[5])
  redis.call('SREM', n, ARGV[5] .. '\n' .. ARGV[2])
end
if ARGV[3] ~= '' then
  redis.call('HSET', h, ARGV[3], ARGV[4])
  redis.call('SADD', n, ARGV[3] .. '\n' .. ARGV[2])
end
redis.call('PUBLISH', 'kelto:room:' .. ARGV[2], ARGV[6])
return 1
)";

// ARGV: expiry in ms, and a node to withdraw now ('' for none). Every node silent for the
// expiry (and the named one) has its presences removed and published as leaves, per room.
// Atomic, so nodes running it at once cannot both publish a leave.
constexpr std::string_view kReapScript = R"(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local nodes = redis.call('ZRANGEBYSCORE', 'kelto:nodes', '-inf', now - tonumber(ARGV[1]))
if ARGV[2] ~= '' then table.insert(nodes, ARGV[2]) end
for _, node in ipairs(nodes) do
  local rooms, order = {}, {}
  local n = 'kelto:node:' .. node
  for _, entry in ipairs(redis.call('SMEMBERS', n)) do
    local cut = string.find(entry, '\n', 1, true)
    local ref, topic = string.sub(entry, 1, cut - 1), string.sub(entry, cut + 1)
    local h = 'kelto:presence:' .. topic
    local v = redis.call('HGET', h, ref)
    if v then
      redis.call('HDEL', h, ref)
      local a = string.find(v, '\n', 1, true)
      local b = string.find(v, '\n', a + 1, true)
      local key, meta = string.sub(v, a + 1, b - 1), string.sub(v, b + 1)
      if not rooms[topic] then rooms[topic] = {}; table.insert(order, topic) end
      if not rooms[topic][key] then rooms[topic][key] = {} end
      table.insert(rooms[topic][key], meta)
    end
  end
  for _, topic in ipairs(order) do
    local parts = {}
    for key, metas in pairs(rooms[topic]) do
      table.insert(parts, key .. ':{"metas":[' .. table.concat(metas, ',') .. ']}')
    end
    redis.call('PUBLISH', 'kelto:room:' .. topic,
               'p' .. node .. '{"joins":{},"leaves":{' .. table.concat(parts, ',') .. '}}')
  end
  redis.call('DEL', n)
  redis.call('ZREM', 'kelto:nodes', node)
end
return #nodes
)";

// Presences as (key, meta) pairs.
using PresenceEntries = std::vector<std::pair<std::string_view, std::string_view>>;

// The presence map {"<key>":{"metas":[…]},…} of `entries`, grouped by key in first-seen order.
void append_presence_map(std::string& out, const PresenceEntries& entries) {
  // One key may be tracked from several connections: its metas go together.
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

std::string channel_of(std::string_view topic) { return std::string(kChannelPrefix) + std::string(topic); }

std::string diff_of(const PresenceEntries& joins, const PresenceEntries& leaves) {
  std::string diff = "{\"joins\":";
  append_presence_map(diff, joins);
  diff += ",\"leaves\":";
  append_presence_map(diff, leaves);
  diff += '}';
  return diff;
}

// The phx_ref of a meta object ("" when it has none).
std::string_view ref_of(const json::value& meta) {
  const json::object* o = meta.if_object();
  const json::value* ref = o ? o->if_contains("phx_ref") : nullptr;
  return ref && ref->is_string() ? std::string_view(ref->get_string()) : std::string_view();
}

// Calls visit(key, meta) for each meta of a presence map {"<key>":{"metas":[…]}}.
template <class Visit>
void for_each_meta(const json::value* map, Visit visit) {
  const json::object* keys = map ? map->if_object() : nullptr;
  if (keys == nullptr) return;
  for (const auto& [key, entry] : *keys) {
    const json::object* e = entry.if_object();
    const json::value* metas = e ? e->if_contains("metas") : nullptr;
    if (metas == nullptr || !metas->is_array()) continue;
    for (const json::value& meta : metas->get_array()) visit(std::string_view(key), meta);
  }
}

}  // namespace

std::string make_node_id() {
  std::random_device rd;
  std::uint64_t v = (std::uint64_t(rd()) << 32) ^ rd();
  char buf[kNodeIdChars + 1];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

Cluster::Cluster(boost::asio::io_context& io, Hub& hub, redis::Endpoint endpoint, std::string node_id)
    : io_(io), hub_(hub), endpoint_(std::move(endpoint)), node_id_(std::move(node_id)), timer_(io) {}

void Cluster::start() {
  connect();
  tick();
}

void Cluster::connect() {
  if (stopping_) return;
  commands_ = std::make_shared<redis::Connection>(io_, endpoint_);
  subscriber_ = std::make_shared<redis::Connection>(io_, endpoint_);
  auto waiting = std::make_shared<int>(2);
  auto failed = std::make_shared<bool>(false);
  auto ready = [this, waiting, failed, commands = commands_](bool ok) {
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
  last_pong_ = Clock::now();
  log_line("cluster: node " + node_id_ + " connected to Redis at " + redis::describe(endpoint_));
  commands_->on_closed = [this] { on_down(); };
  subscriber_->on_closed = [this] { on_down(); };
  subscriber_->on_push = [this](const redis::Reply& push) { on_push(push); };
  announce();
  for (auto& [topic, room] : rooms_) subscribe(topic);
  reconcile_in_ = kReconcileAfterUpTicks;
}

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
    room.waiting_state = false;
    hub_.send_presence_state_to_all(topic);
  }
  if (stopping_) return;
  auto retry = std::make_shared<boost::asio::steady_timer>(io_, kReconnectDelay);
  retry->async_wait([this, retry](boost::system::error_code ec) {
    if (!ec && !up_ && !commands_) connect();
  });
}

void Cluster::tick() {
  timer_.expires_after(kTick);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopping_) return;
    tick();
  });
  if (!up_) return;
  auto now = Clock::now();
  if (now - commands_->waiting_since() > kReplyTimeout || now - last_pong_ > kReplyTimeout) return on_down();
  subscriber_->command({"PING"}, [this](const redis::Reply&) { last_pong_ = Clock::now(); });
  commands_->command({"EVAL", std::string(kHeartbeatScript), "0", node_id_}, [this](const redis::Reply& r) {
    // Not registered before this beat: Redis lost its data, or this node was taken for dead.
    if (up_ && r.type == redis::Reply::Type::integer && r.integer == 1) announce();
  });
  commands_->command({"EVAL", std::string(kReapScript), "0", std::to_string(kNodeExpiry.count()), ""});

  for (auto it = rooms_.begin(); it != rooms_.end();) {
    if (!it->second.local && now - it->second.closed_at > kUnsubscribeDelay) {
      subscriber_->command({"UNSUBSCRIBE", channel_of(it->first)});
      it = rooms_.erase(it);
    } else {
      ++it;
    }
  }
  if (--reconcile_in_ <= 0) {
    reconcile_in_ = kReconcileTicks;
    for (auto& [topic, room] : rooms_)
      if (!room.waiting_state) read_presences(topic, true);
  }
}

void Cluster::announce() {
  // What this node wrote before may be stale (changes made while Redis was away): withdraw
  // it, then write every presence here again. Others see these as leaves, then joins.
  commands_->command({"EVAL", std::string(kReapScript), "0", std::to_string(kNodeExpiry.count()), node_id_});
  hub_.for_each_presence(
      [&](std::string_view topic, std::string_view key, std::string_view ref, std::string_view meta) {
        publish_presence(topic, key, ref, meta, {}, diff_of({{key, meta}}, {}));
      });
  commands_->command({"EVAL", std::string(kHeartbeatScript), "0", node_id_});
}

void Cluster::subscribe(const std::string& topic) { subscriber_->command({"SUBSCRIBE", channel_of(topic)}); }

Cluster::Room* Cluster::find(std::string_view topic) {
  auto it = rooms_.find(topic);
  return it == rooms_.end() ? nullptr : &it->second;
}

void Cluster::room_opened(std::string_view topic) {
  auto [it, fresh] = rooms_.try_emplace(std::string(topic));
  it->second.local = true;
  if (!fresh || !up_) return;
  it->second.waiting_state = true;
  subscribe(it->first);
}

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

void Cluster::for_each_remote_presence(std::string_view topic, const PresenceVisitor& visit) const {
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return;
  for (const auto& [ref, p] : it->second.remote) visit(p.key, p.meta);
}

void Cluster::presence_changed(std::string_view topic, std::string_view key, std::string_view joined_ref,
                               std::string_view joined_meta, std::string_view left_ref, std::string_view diff_json) {
  // While Redis is away nothing is written; coming back, the node announces all it has.
  if (up_) publish_presence(topic, key, joined_ref, joined_meta, left_ref, diff_json);
}

void Cluster::publish_presence(std::string_view topic, std::string_view key, std::string_view joined_ref,
                               std::string_view joined_meta, std::string_view left_ref, std::string_view diff_json) {
  std::string record;
  if (!joined_ref.empty()) {
    record = node_id_ + '\n';
    append_json_string(record, key);
    record += '\n';
    record += joined_meta;
  }
  std::string message = kPresence + node_id_;
  message += diff_json;
  commands_->command({"EVAL", std::string(kPresenceScript), "0", node_id_, std::string(topic), std::string(joined_ref),
                      std::move(record), std::string(left_ref), std::move(message)});
}

void Cluster::broadcast_sent(std::string_view topic, std::string_view message_json, std::string_view addressee) {
  if (!up_) return;
  std::string message = (addressee.empty() ? kBroadcast : kAddressed) + node_id_;
  if (!addressee.empty()) {
    append_json_string(message, addressee);
    message += '\n';
  }
  message += message_json;
  commands_->command({"PUBLISH", channel_of(topic), std::move(message)});
}

void Cluster::kick_voted(std::string_view topic, std::string_view voter, std::string_view target,
                         std::string_view payload_json) {
  if (!up_) return;
  std::string message = kKickVote + node_id_;
  message += '[';
  append_json_string(message, voter);
  message += ',';
  append_json_string(message, target);
  message += ',';
  message += payload_json.empty() ? std::string_view("null") : payload_json;
  message += ']';
  commands_->command({"PUBLISH", channel_of(topic), std::move(message)});
}

void Cluster::on_push(const redis::Reply& push) {
  last_pong_ = Clock::now();
  if (push.type != redis::Reply::Type::array || push.elements.size() < 2) return;
  const std::string& kind = push.elements[0].str;
  std::string_view channel = push.elements[1].str;
  if (!channel.starts_with(kChannelPrefix)) return;
  std::string_view topic = channel.substr(kChannelPrefix.size());
  if (kind == "subscribe") {
    // Subscribed first, then the hash is read: a change after the read arrives as a message.
    if (find(topic) != nullptr) read_presences(std::string(topic), false);
  } else if (kind == "message" && push.elements.size() >= 3) {
    on_message(topic, push.elements[2].str);
  }
}

void Cluster::on_message(std::string_view topic, std::string_view message) {
  if (message.size() < 1 + kNodeIdChars) return;
  std::string_view node = message.substr(1, kNodeIdChars);
  if (node == node_id_) return;  // already delivered here
  auto it = rooms_.find(topic);
  if (it == rooms_.end()) return;
  std::string_view body = message.substr(1 + kNodeIdChars);
  if (message[0] == kBroadcast) {
    if (it->second.local) hub_.relay_broadcast(topic, body);
  } else if (message[0] == kPresence) {
    apply_remote_diff(it->first, it->second, node, body);
  } else if (message[0] == kAddressed) {
    if (it->second.local) relay_addressed(topic, body);
  } else if (message[0] == kKickVote && it->second.local) {
    relay_kick_vote(topic, body);
  }
}

void Cluster::relay_addressed(std::string_view topic, std::string_view body) {
  std::size_t end = body.find('\n');
  if (end == std::string_view::npos) return;
  boost::system::error_code ec;
  boost::json::value addressee = boost::json::parse(body.substr(0, end), ec);
  if (ec || !addressee.is_string() || addressee.get_string().empty()) return;
  hub_.relay_broadcast(topic, body.substr(end + 1), addressee.get_string());
}

void Cluster::relay_kick_vote(std::string_view topic, std::string_view body) {
  boost::system::error_code ec;
  boost::json::value vote = boost::json::parse(body, ec);
  const boost::json::array* parts = ec ? nullptr : vote.if_array();
  if (parts == nullptr || parts->size() != 3 || !(*parts)[0].is_string() || !(*parts)[1].is_string()) return;
  std::string payload = (*parts)[2].is_null() ? std::string() : boost::json::serialize((*parts)[2]);
  hub_.relay_kick_vote(topic, (*parts)[0].get_string(), (*parts)[1].get_string(), payload);
}

void Cluster::apply_remote_diff(const std::string& topic, Room& room, std::string_view node,
                                std::string_view diff_json) {
  boost::system::error_code ec;
  json::value diff = json::parse(diff_json, ec);
  if (ec || !diff.is_object()) return;
  // Metas as text, kept alive while the relayed diff is built.
  std::vector<std::pair<std::string, std::string>> joined;
  std::vector<std::pair<std::string, std::string>> left;
  for_each_meta(diff.as_object().if_contains("joins"), [&](std::string_view key, const json::value& meta) {
    std::string_view ref = ref_of(meta);
    if (ref.empty() || room.remote.contains(std::string(ref))) return;
    std::string text = json::serialize(meta);
    room.remote.emplace(std::string(ref), RemotePresence{std::string(node), std::string(key), text, ++room.seq});
    joined.emplace_back(key, std::move(text));
  });
  for_each_meta(diff.as_object().if_contains("leaves"), [&](std::string_view key, const json::value& meta) {
    std::string ref(ref_of(meta));
    if (ref.empty()) return;
    room.gone[ref] = ++room.seq;
    auto p = room.remote.find(ref);
    if (p == room.remote.end()) return;
    left.emplace_back(key, std::move(p->second.meta));
    room.remote.erase(p);
  });
  if (!room.local || room.waiting_state || (joined.empty() && left.empty())) return;
  PresenceEntries joins(joined.begin(), joined.end());
  PresenceEntries leaves(left.begin(), left.end());
  hub_.relay_presence_diff(topic, diff_of(joins, leaves));
}

void Cluster::read_presences(const std::string& topic, bool drop_missing) {
  Room* room = find(topic);
  if (room == nullptr || !up_) return;
  std::uint64_t asked = ++room->seq;
  commands_->command({"HGETALL", std::string(kPresencePrefix) + topic},
                     [this, topic, asked, drop_missing](const redis::Reply& reply) {
                       Room* room = find(topic);
                       if (room == nullptr || reply.type != redis::Reply::Type::array) return;
                       // ref -> record, for the refs of other nodes.
                       std::unordered_map<std::string_view, std::string_view> snapshot;
                       for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
                         std::string_view record = reply.elements[i + 1].str;
                         if (record.starts_with(node_id_)) continue;
                         snapshot.emplace(reply.elements[i].str, record);
                       }
                       std::vector<std::pair<std::string, std::string>> joined;
                       std::vector<std::pair<std::string, std::string>> left;
                       for (const auto& [ref, record] : snapshot) {
                         std::string key_ref(ref);
                         if (room->remote.contains(key_ref)) continue;
                         // Left after the read was asked for: the read may predate the leave.
                         if (auto g = room->gone.find(key_ref); g != room->gone.end() && g->second > asked) continue;
                         auto a = record.find('\n');
                         auto b = a == std::string_view::npos ? a : record.find('\n', a + 1);
                         if (b == std::string_view::npos) continue;
                         boost::system::error_code ec;
                         json::value key = json::parse(record.substr(a + 1, b - a - 1), ec);
                         if (ec || !key.is_string()) continue;
                         RemotePresence p{std::string(record.substr(0, a)), std::string(key.get_string()),
                                          std::string(record.substr(b + 1)), ++room->seq};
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
                       std::erase_if(room->gone, [&](const auto& g) { return g.second < asked; });
                       if (room->waiting_state) {
                         room->waiting_state = false;
                         hub_.send_presence_state_to_all(topic);
                         return;
                       }
                       if (!room->local || (joined.empty() && left.empty())) return;
                       PresenceEntries joins(joined.begin(), joined.end());
                       PresenceEntries leaves(left.begin(), left.end());
                       hub_.relay_presence_diff(topic, diff_of(joins, leaves));
                     });
}

void Cluster::stop(std::function<void()> done) {
  stopping_ = true;
  timer_.cancel();
  auto finish = std::make_shared<std::function<void()>>([this, done = std::move(done)]() mutable {
    if (!done) return;
    if (commands_) commands_->close();
    if (subscriber_) subscriber_->close();
    std::exchange(done, nullptr)();
  });
  if (!up_) return (*finish)();
  auto timeout = std::make_shared<boost::asio::steady_timer>(io_, kStopTimeout);
  timeout->async_wait([finish, timeout](boost::system::error_code) { (*finish)(); });
  commands_->command({"EVAL", std::string(kReapScript), "0", std::to_string(kNodeExpiry.count()), node_id_},
                     [finish, timeout](const redis::Reply&) {
                       timeout->cancel();
                       (*finish)();
                     });
}

}  // namespace kelto::realtime
