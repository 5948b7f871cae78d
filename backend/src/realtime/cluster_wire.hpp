// What the nodes of a cluster keep in Redis and say to each other, and the names they keep
// it under: the one place that writes and reads each format (the Lua scripts get every
// name as an argument).
// - Keys: a room's channel "kelto:room:<topic>"; its presences, a hash "kelto:presence:<topic>"
//   of ref -> presence record; each node's presences, a set "kelto:node:<node>" of
//   "<ref>\n<topic>"; the nodes' heartbeats, a sorted set "kelto:nodes" scored by Redis's clock
//   in milliseconds.
// - A presence record: "<node>\n<subject>\n<key as a JSON string>\n<meta>", subject being the
//   user of the member's join ("" for a public join). Refs, node ids and user ids hold no
//   newline, and JSON text outside strings holds none either.
// - A message on a room's channel: a kind letter, the sending node's id, then the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/ids.hpp"

namespace kelto::realtime::cluster_wire {

using realtime::kNodeIdChars;
inline constexpr std::string_view kRoomChannelPrefix = "kelto:room:";
inline constexpr std::string_view kPresenceHashPrefix = "kelto:presence:";
inline constexpr std::string_view kNodeSetPrefix = "kelto:node:";
inline constexpr std::string_view kNodesKey = "kelto:nodes";

std::string room_channel(std::string_view topic);
std::string presence_hash(std::string_view topic);
// The topic of a room channel's name; none for any other channel.
std::optional<std::string_view> topic_of_channel(std::string_view channel);

enum class Kind : char {
  broadcast = 'b',  // body: the broadcast payload object
  presence = 'p',   // body: the subject of its joins, '\n', then a presence_diff
  kick_vote = 'k',  // body: [voter key, target key, kick payload or null, voter's account]
  takeover = 't',   // body: [key, subject]: a join of that user took the key over
  addressed = 'a',  // body: the addressee's key as a JSON string, '\n', the broadcast payload
};
struct ChannelMessage {
  Kind kind;
  std::string_view node;
  std::string_view body;
};
std::string channel_message(Kind kind, std::string_view node, std::string_view body);
std::optional<ChannelMessage> parse_channel_message(std::string_view text);

struct PresenceChange {
  std::string_view subject;
  std::string_view diff;
};
std::string presence_change_body(std::string_view subject, std::string_view diff_json);
std::optional<PresenceChange> parse_presence_change(std::string_view body);

struct PresenceRecord {
  std::string node;
  std::string subject;
  std::string key;
  std::string meta;
};
std::string presence_record(std::string_view node, std::string_view subject, std::string_view key,
                            std::string_view meta);
std::optional<PresenceRecord> parse_presence_record(std::string_view record);
// The node a record was written by, without reading the rest.
std::string_view node_of_record(std::string_view record);

struct KickVote {
  std::string voter;
  std::string target;
  std::string payload;  // "" when the kick had none
  std::string account;  // the voter's
};
std::string kick_vote_body(std::string_view voter, std::string_view target, std::string_view payload_json,
                           std::string_view account);
std::optional<KickVote> parse_kick_vote(std::string_view body);

struct Addressed {
  std::string addressee;
  std::string_view payload;
};
std::string addressed_body(std::string_view addressee, std::string_view payload_json);
std::optional<Addressed> parse_addressed(std::string_view body);

struct Takeover {
  std::string key;
  std::string subject;
};
std::string takeover_body(std::string_view key, std::string_view subject);
std::optional<Takeover> parse_takeover(std::string_view body);

// The Redis commands of the atomic scripts.
// Beats for `node`; answers 1 when the node was not registered before this beat.
std::vector<std::string> heartbeat_command(std::string_view node);
// Writes a presence change of `node` in `topic` (the joined ref with its record, the left
// ref; either may be empty) and publishes `message` on the room's channel.
std::vector<std::string> presence_command(std::string_view node, std::string_view topic, std::string_view joined_ref,
                                          std::string record, std::string_view left_ref, std::string message);
// Turns the presences of every node silent for `expiry_ms`, and of `withdrawn` ("" for
// none), into leaves published per room, and forgets those nodes.
std::vector<std::string> reap_command(std::int64_t expiry_ms, std::string_view withdrawn);

}  // namespace kelto::realtime::cluster_wire
