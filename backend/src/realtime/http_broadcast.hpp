// The HTTP fallback of broadcast (POST /realtime/v1/api/broadcast), which a client uses
// while its channel is not joined: {"messages":[{"topic","event","payload","private"}]}.
// Each message goes to "realtime:" + topic like a broadcast from no member.
#pragma once

#include "api_error.hpp"
#include "realtime/rules.hpp"
#include "realtime_limits.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::realtime {

struct HttpBroadcast {
  std::string topic;  // with the "realtime:" prefix
  std::string event;
  std::string payload_json;  // empty: no payload
  Claim claim;               // what the payload says about its sender
};

// All of the body's messages, or the 400 that refuses the whole request.
Result<std::vector<HttpBroadcast>> parse_http_broadcast(std::string_view body, const Limits& limits);

}  // namespace kelto::realtime
