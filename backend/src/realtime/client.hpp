// One connection's side of the channel protocol, apart from its socket: decodes each inbound
// frame, enforces the per-connection limits, answers, and drives the rooms. Heartbeats,
// joins (with token check), leaves, presence track/untrack, broadcasts and token updates.
#pragma once

#include "api_error.hpp"
#include "realtime/hub.hpp"
#include "realtime/message.hpp"
#include "realtime/rules.hpp"
#include "realtime/token_bucket.hpp"
#include "realtime_limits.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::realtime {

// How a join's access token is judged (kelto::caller_of in the server): the user it names,
// "" for a public join (what a client without a session sends), or why it is refused; and
// what the operator's bans say of an account or an address (empty "" for either: not asked),
// the text a banned client is told, none when it may come in.
struct Auth {
  std::function<Result<std::string>(std::string_view token)> caller_of;
  std::function<std::optional<std::string>(std::string_view uid, std::string_view address)> banned;
};

class Client {
 public:
  using Clock = TokenBucket::Clock;

  Client(Hub& hub, Peer& peer, const Limits& limits, const Auth& auth, Clock::time_point now);

  // Charges one inbound message (a frame or a ping) to the connection's rate limit.
  struct Admission {
    bool admitted = false;             // within the rate: handle it; else it is dropped
    std::optional<std::string> close;  // why the connection must be closed
  };
  Admission admit(Clock::time_point now);
  // Handles one inbound frame, admitted or not. Returns the reason when the connection must
  // be closed.
  std::optional<std::string> on_frame(std::string_view data, bool binary, Clock::time_point now);
  // Leaves every joined channel (presences leave); for a closing connection.
  void leave_all();
  // The hub ended this connection's membership of `topic`.
  void forget(std::string_view topic);

  std::size_t channel_count() const { return topics_.size(); }
  // The users this connection joined rooms as.
  const std::vector<std::string>& subjects() const { return subjects_; }

 private:
  void handle(Message& m);
  void on_join(Message& m);
  void on_leave(const Message& m);
  void on_presence(const Message& m);
  void on_broadcast(const Message& m);
  void reply(const Message& m, std::string_view status, boost::json::object response = {});
  void refuse(const Message& m, std::string_view reason);
  bool joined(std::string_view topic) const;

  Hub& hub_;
  Peer& peer_;
  const Limits& limits_;
  const Auth& auth_;
  std::vector<std::string> topics_;
  std::vector<std::string> subjects_;
  TokenBucket bucket_;
  TokenBucket presence_bucket_;
  DropWindow flood_;
  DropWindow spoofs_;
  Clock::time_point now_;
  std::optional<std::string> close_;
};

}  // namespace kelto::realtime
