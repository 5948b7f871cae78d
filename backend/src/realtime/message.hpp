// The channel message model and its two wire framings.
//   vsn 1.0.0: one JSON object per text frame {"topic","event","payload","ref","join_ref"}.
//   vsn 2.0.0: one JSON array per text frame [join_ref, ref, topic, event, payload], plus
//              binary kind-3 frames for client broadcasts.
// Outbound messages are always text frames: JSON objects or arrays matching the
// connection's framing.
#pragma once

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::realtime {

enum class Framing { v1, v2 };

// The framing for a `vsn` query value; none for a version this server does not speak.
std::optional<Framing> framing_for_vsn(std::string_view vsn);

// Refs are short decimal strings from the client's counter; topics fit the binary format's
// one-byte lengths. Anything longer is not a message of this protocol.
inline constexpr std::size_t kMaxRefBytes = 32;
inline constexpr std::size_t kMaxTopicBytes = 255;
inline constexpr std::size_t kMaxEventBytes = 255;

using Ref = std::optional<std::string>;  // none = JSON null

struct Message {
  Ref join_ref;
  Ref ref;
  std::string topic;
  std::string event;
  boost::json::value payload;
};

// A decoded message, or why the frame is not one.
struct Decoded {
  std::optional<Message> message;
  std::string_view error;
};

Decoded decode_text(Framing framing, std::string_view frame);
Decoded decode_binary(std::string_view frame);

// One outbound WebSocket frame, header included; a fan-out shares it between recipients.
struct OutFrame {
  std::string wire;
  // The message text inside the frame.
  std::string_view text() const;
};
using Frame = std::shared_ptr<const OutFrame>;

// Serialises a message whose payload is already JSON text: the fan-out path, where one frame
// goes to a whole room and building a JSON tree per message would cost more than the send.
Frame encode(Framing framing, const Ref& join_ref, const Ref& ref, std::string_view topic, std::string_view event,
             std::string_view payload_json);
// Serialises a message to one connection (replies, errors, presence_state).
Frame encode_json(Framing framing, const Ref& join_ref, const Ref& ref, std::string_view topic, std::string_view event,
                  boost::json::value payload);

// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace kelto::realtime
