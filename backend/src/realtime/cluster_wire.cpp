/*
 * Turns what the nodes tell each other into text for Redis and back: channel messages, presence
 * records, and the EVAL commands that carry the Lua scripts. A message is a kind byte, the sending
 * node and a body, and the body's format depends on the kind, so each builder must stay in step
 * with its parser. The scripts cut and assemble the same formats by hand, so a change to a record,
 * a presence message or a key prefix must suit them too. Parsers answer nullopt for text they
 * cannot split or decode, and some results are views that live only as long as the text they came
 * from.
 */
#include "realtime/cluster_wire.hpp"

#include "realtime/message.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <utility>

namespace kelto::realtime::cluster_wire {

namespace json = boost::json;

namespace {

// ARGV: nodes key, node.
constexpr std::string_view kHeartbeatScript = R"(
local t = redis.call('TIME')
local beat = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
return redis.call('ZADD', ARGV[1], beat, ARGV[2])
)";

// ARGV: presence hash, node set, room channel, topic, joined ref, joined record, left ref,
// message to publish.
constexpr std::string_view kPresenceScript = R"(
if ARGV[7] ~= '' then
  redis.call('HDEL', ARGV[1], ARGV[7])
  redis.call('SREM', ARGV[2], ARGV[7] .. '\n' .. ARGV[4])
end
if ARGV[5] ~= '' then
  redis.call('HSET', ARGV[1], ARGV[5], ARGV[6])
  redis.call('SADD', ARGV[2], ARGV[5] .. '\n' .. ARGV[4])
end
redis.call('PUBLISH', ARGV[3], ARGV[8])
return 1
)";

// ARGV: expiry in ms, a node to withdraw now ('' for none), nodes key, node set prefix,
// presence hash prefix, room channel prefix, presence message kind. Atomic, so nodes running
// it at once cannot both publish a leave.
constexpr std::string_view kReapScript = R"(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local nodes = redis.call('ZRANGEBYSCORE', ARGV[3], '-inf', now - tonumber(ARGV[1]))
if ARGV[2] ~= '' then table.insert(nodes, ARGV[2]) end
for _, node in ipairs(nodes) do
  local rooms, order = {}, {}
  local n = ARGV[4] .. node
  for _, entry in ipairs(redis.call('SMEMBERS', n)) do
    local cut = string.find(entry, '\n', 1, true)
    local ref, topic = string.sub(entry, 1, cut - 1), string.sub(entry, cut + 1)
    local h = ARGV[5] .. topic
    local v = redis.call('HGET', h, ref)
    if v then
      redis.call('HDEL', h, ref)
      local a = string.find(v, '\n', 1, true)
      local b = string.find(v, '\n', a + 1, true)
      local c = string.find(v, '\n', b + 1, true)
      local key, meta = string.sub(v, b + 1, c - 1), string.sub(v, c + 1)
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
    redis.call('PUBLISH', ARGV[6] .. topic,
               ARGV[7] .. node .. '\n{"joins":{},"leaves":{' .. table.concat(parts, ',') .. '}}')
  end
  redis.call('DEL', n)
  redis.call('ZREM', ARGV[3], node)
end
return #nodes
)";

// The "0" declares no KEYS, so key names travel as plain arguments and the scripts read ARGV
// alone. The reap script could not declare its keys anyway, as it learns the rooms only while
// running.
std::vector<std::string> eval(std::string_view script, std::vector<std::string> args) {
  std::vector<std::string> command{"EVAL", std::string(script), "0"};
  for (auto& a : args) command.push_back(std::move(a));
  return command;
}

// A body of a first line and the rest; none without a line break.
std::optional<std::pair<std::string_view, std::string_view>> split_first_line(std::string_view body) {
  auto cut = body.find('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  return std::pair{body.substr(0, cut), body.substr(cut + 1)};
}

// `[<first>,<second>` with both as JSON strings: the opening of the arrays below.
std::string string_pair_opening(std::string_view first, std::string_view second) {
  std::string out = "[";
  append_json_string(out, first);
  out += ',';
  append_json_string(out, second);
  return out;
}

// A JSON array of `n` items whose first two are strings.
const json::array* string_pair_array(const json::value& v, std::size_t n) {
  const json::array* parts = v.if_array();
  if (parts == nullptr || parts->size() != n || !(*parts)[0].is_string() || !(*parts)[1].is_string()) return nullptr;
  return parts;
}

}  // namespace

std::string room_channel(std::string_view topic) { return std::string(kRoomChannelPrefix) + std::string(topic); }
std::string presence_hash(std::string_view topic) { return std::string(kPresenceHashPrefix) + std::string(topic); }

// The reverse of room_channel, as a view into the channel name. A channel that is just the prefix
// gives an empty topic, not nullopt.
std::optional<std::string_view> topic_of_channel(std::string_view channel) {
  if (!channel.starts_with(kRoomChannelPrefix)) return std::nullopt;
  return channel.substr(kRoomChannelPrefix.size());
}

// There are no separators, so the node must be exactly kNodeIdChars long; with another length the
// parser would cut in the wrong place.
std::string channel_message(Kind kind, std::string_view node, std::string_view body) {
  std::string message(1, static_cast<char>(kind));
  message += node;
  message += body;
  return message;
}

// An empty body is accepted, only a text too short for kind and node is not. The kind byte is not
// checked, which leaves unknown kinds to the receiver. Node and body are views into the text.
std::optional<ChannelMessage> parse_channel_message(std::string_view text) {
  if (text.size() < 1 + kNodeIdChars) return std::nullopt;
  return ChannelMessage{static_cast<Kind>(text[0]), text.substr(1, kNodeIdChars), text.substr(1 + kNodeIdChars)};
}

// The subject is written as it is, so it must not contain a line break. The reap script builds the
// same body with an empty subject: a line break, then the diff.
std::string presence_change_body(std::string_view subject, std::string_view diff_json) {
  std::string body(subject);
  body += '\n';
  body += diff_json;
  return body;
}

// Cuts at the first line break only, so the diff may contain more of them. Whether it is valid
// JSON is left to the caller.
std::optional<PresenceChange> parse_presence_change(std::string_view body) {
  auto parts = split_first_line(body);
  if (!parts) return std::nullopt;
  return PresenceChange{parts->first, parts->second};
}

// Four parts, node, subject, key and meta, split by the first three line breaks. Node and subject
// must not contain one; the meta comes last and may.
std::string presence_record(std::string_view node, std::string_view subject, std::string_view key,
                            std::string_view meta) {
  std::string record(node);
  record += '\n';
  record += subject;
  record += '\n';
  // As a JSON string the key cannot hold a raw line break that would shift the parts. The reap
  // script also relies on this form, pasting the key unparsed as a member name of its leaves.
  append_json_string(record, key);
  record += '\n';
  record += meta;
  return record;
}

// A failed search passes npos on, so testing the last position covers all three. For n, u, "k" and
// m on four lines the breaks are at 1, 3 and 7, and the key is the 3 characters from 4, quotes
// included. The parts are copied, so the result outlives the record.
std::optional<PresenceRecord> parse_presence_record(std::string_view record) {
  auto a = record.find('\n');
  auto b = a == std::string_view::npos ? a : record.find('\n', a + 1);
  auto c = b == std::string_view::npos ? b : record.find('\n', b + 1);
  if (c == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  json::value key = json::parse(record.substr(b + 1, c - b - 1), ec);
  if (ec || !key.is_string()) return std::nullopt;
  return PresenceRecord{std::string(record.substr(0, a)), std::string(record.substr(a + 1, b - a - 1)),
                        std::string(key.get_string()), std::string(record.substr(c + 1))};
}

// Lets a reader skip its own records without parsing them. Without a line break the whole record
// is returned.
std::string_view node_of_record(std::string_view record) { return record.substr(0, record.find('\n')); }

// Gives the array [voter, target, payload, account]. The payload is pasted in unescaped, so it
// must itself be valid JSON.
std::string kick_vote_body(std::string_view voter, std::string_view target, std::string_view payload_json,
                           std::string_view account) {
  std::string body = string_pair_opening(voter, target);
  body += ',';
  // An empty payload would leave a gap between two commas and spoil the array; parse_kick_vote
  // turns the null back into an empty string.
  body += payload_json.empty() ? std::string_view("null") : payload_json;
  body += ',';
  append_json_string(body, account);
  body += ']';
  return body;
}

std::optional<KickVote> parse_kick_vote(std::string_view body) {
  boost::system::error_code ec;
  json::value vote = json::parse(body, ec);
  const json::array* parts = ec ? nullptr : string_pair_array(vote, 4);
  // The account is at index 3, which exists because string_pair_array has already required four
  // items.
  if (parts == nullptr || !(*parts)[3].is_string()) return std::nullopt;
  return KickVote{std::string((*parts)[0].get_string()), std::string((*parts)[1].get_string()),
                  (*parts)[2].is_null() ? std::string() : json::serialize((*parts)[2]),
                  std::string((*parts)[3].get_string())};
}

// Encoding the addressee escapes any line break in it, so the first one in the body always marks
// where the payload starts.
std::string addressed_body(std::string_view addressee, std::string_view payload_json) {
  std::string body;
  append_json_string(body, addressee);
  body += '\n';
  body += payload_json;
  return body;
}

// The addressee is decoded into its own string, while the payload stays a view into the body and
// is not checked.
std::optional<Addressed> parse_addressed(std::string_view body) {
  auto parts = split_first_line(body);
  if (!parts) return std::nullopt;
  boost::system::error_code ec;
  json::value addressee = json::parse(parts->first, ec);
  // An empty addressee is refused because on the sending side it stands for a broadcast to
  // everybody, which has its own kind.
  if (ec || !addressee.is_string() || addressee.get_string().empty()) return std::nullopt;
  return Addressed{std::string(addressee.get_string()), parts->second};
}

std::string takeover_body(std::string_view key, std::string_view subject) {
  return string_pair_opening(key, subject) + ']';
}

// Accepts exactly two strings; an array with a third item is refused.
std::optional<Takeover> parse_takeover(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  const json::array* parts = ec ? nullptr : string_pair_array(v, 2);
  if (parts == nullptr) return std::nullopt;
  return Takeover{std::string((*parts)[0].get_string()), std::string((*parts)[1].get_string())};
}

// The script scores the node with the time of Redis, so clocks that differ between nodes do not
// matter. Its reply is that of ZADD, from which Cluster::tick learns whether the node was
// registered before.
std::vector<std::string> heartbeat_command(std::string_view node) {
  return eval(kHeartbeatScript, {std::string(kNodesKey), std::string(node)});
}

// The script removes the left ref, stores the joined one and publishes, skipping a step whose ref
// is empty. The node's set gets "ref, line break, topic" so that reaping can find its presences in
// all rooms; a ref must therefore hold no line break.
std::vector<std::string> presence_command(std::string_view node, std::string_view topic, std::string_view joined_ref,
                                          std::string record, std::string_view left_ref, std::string message) {
  return eval(kPresenceScript, {presence_hash(topic), std::string(kNodeSetPrefix) + std::string(node),
                                room_channel(topic), std::string(topic), std::string(joined_ref), std::move(record),
                                std::string(left_ref), std::move(message)});
}

// Reaps nodes whose last beat is at least expiry_ms old: at 100000 with 5000, a beat of 95000 or
// less. A withdrawn node is added whatever its age. If it had expired too it is handled twice, but
// the second pass finds its set deleted and publishes nothing. The leaves of a node go out as one
// message per room.
std::vector<std::string> reap_command(std::int64_t expiry_ms, std::string_view withdrawn) {
  return eval(kReapScript, {std::to_string(expiry_ms), std::string(withdrawn), std::string(kNodesKey),
                            std::string(kNodeSetPrefix), std::string(kPresenceHashPrefix),
                            std::string(kRoomChannelPrefix), std::string(1, static_cast<char>(Kind::presence))});
}

}  // namespace kelto::realtime::cluster_wire
