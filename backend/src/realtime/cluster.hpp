// Rooms across nodes through Redis. Each node keeps serving its own connections; this link
// carries what the others must hear:
// - a broadcast is published on the room's Redis channel ("kelto:room:<topic>") by the one
//   publishing connection of its node (so each sender's order holds), and every other node
//   subscribed to that channel hands it to its members; a node drops its own messages;
// - a node subscribes to a room's channel with the room's first member here and unsubscribes
//   a few seconds after its last one left (a page that reconnects finds it still there);
// - every presence is written through to a hash per room ("kelto:presence:<topic>", ref ->
//   node, subject, key, meta) and a set per node, and its diff published; each node mirrors the other
//   nodes' presences of its rooms (subscribe first, then read the hash, deduplicated by ref)
//   and answers presence_state from its members plus that mirror (so presence_state reaches
//   a room's first member here once the node hears the room's channel);
// - each node beats into a sorted set every second with Redis's clock; an atomic script, run
//   by every node, turns the presences of a node silent for kNodeExpiry into leaves;
// - when Redis comes back (restart or lost connection) a node resubscribes, withdraws what it
//   had written and writes its presences again, and reconciles its mirrors with the hashes
//   (also every 30 s, healing lost diffs);
// - a presence key held on another node is refused to a join of anybody but its user, and a
//   join of that user takes it over there too (a player reconnecting through another node).
// The formats and key names are cluster_wire.hpp's.
// Everything runs on the realtime thread; Redis is reached through non-blocking connections.
#pragma once

#include "realtime/cluster_wire.hpp"
#include "realtime/hook.hpp"
#include "realtime/hub.hpp"
#include "redis/connection.hpp"
#include "redis/endpoint.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace kelto::realtime {

class Cluster : public NodeLink {
 public:
  using Clock = std::chrono::steady_clock;

  // A node whose heartbeat is older than this has its presences turned into leaves.
  static constexpr std::chrono::milliseconds kNodeExpiry{5000};

  Cluster(boost::asio::io_context& io, Hub& hub, redis::Endpoint endpoint, std::string node_id);

  void start() override;
  // Withdraws this node from Redis (its presences leave everywhere), bounded by a second,
  // then closes the connections and calls `done`.
  void stop(std::function<void()> done) override;

  void room_opened(std::string_view topic) override;
  void room_closed(std::string_view topic) override;
  bool presence_ready(std::string_view topic) const override;
  void for_each_remote_presence(std::string_view topic, const PresenceVisitor& visit) const override;
  bool key_held_elsewhere(std::string_view topic, std::string_view key, std::string_view subject) const override;
  void key_taken_over(std::string_view topic, std::string_view key, std::string_view subject) override;
  void presence_changed(std::string_view topic, std::string_view key, std::string_view subject,
                        std::string_view joined_ref, std::string_view joined_meta, std::string_view left_ref,
                        std::string_view diff_json) override;
  void broadcast_sent(std::string_view topic, std::string_view message_json, std::string_view addressee) override;
  void kick_voted(std::string_view topic, std::string_view voter, std::string_view account, std::string_view target,
                  std::string_view payload_json) override;

 private:
  struct RemotePresence {
    std::string node;
    std::string subject;  // the user of its join; "" for a public join
    std::string key;
    std::string meta;
    std::uint64_t added;  // the room's sequence number when it came in
  };
  struct Room {
    bool local = true;  // has members on this node
    Clock::time_point closed_at;
    bool waiting_state = false;  // the members here wait for presence_state until the mirror is read
    std::uint64_t seq = 0;       // orders the mirror's changes against reads of the hash
    std::unordered_map<std::string, RemotePresence> remote;  // by ref
    std::unordered_map<std::string, std::uint64_t> gone;     // refs that left, with when
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void connect();
  void on_up();
  void on_down();
  void tick();
  void announce();
  void subscribe(const std::string& topic);
  void read_presences(const std::string& topic, bool drop_missing);
  void on_push(const redis::Reply& push);
  void on_message(std::string_view topic, std::string_view message);
  void apply_remote_diff(const std::string& topic, Room& room, std::string_view node, std::string_view subject,
                         std::string_view diff_json);
  void publish_presence(std::string_view topic, std::string_view key, std::string_view subject,
                        std::string_view joined_ref, std::string_view joined_meta, std::string_view left_ref,
                        std::string_view diff_json);
  // Publishes a message of this node on the room's channel.
  void publish(std::string_view topic, cluster_wire::Kind kind, std::string_view body);
  Room* find(std::string_view topic);

  boost::asio::io_context& io_;
  Hub& hub_;
  redis::Endpoint endpoint_;
  std::string node_id_;
  std::shared_ptr<redis::Connection> commands_;    // publishes and writes, in order
  std::shared_ptr<redis::Connection> subscriber_;  // receives the rooms' channels
  bool up_ = false;
  bool stopping_ = false;
  int reconcile_in_ = 0;  // ticks until the mirrors are next checked against the hashes
  Clock::time_point last_pong_;
  boost::asio::steady_timer timer_;
  std::unordered_map<std::string, Room, StringHash, std::equal_to<>> rooms_;
};

// The link a Service makes for itself on the realtime thread: the cluster through `endpoint`.
NodeLinkFactory cluster_link(redis::Endpoint endpoint);

}  // namespace kelto::realtime
