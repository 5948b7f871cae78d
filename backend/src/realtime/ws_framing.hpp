// WebSocket (RFC 6455) server-side framing, done here rather than by a stream object so that
// an outgoing frame is encoded once, header included, and the same bytes go to every
// recipient, and so that a connection's queued frames leave in one gather write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelto::realtime {

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes this server sends.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidData = 1007;
inline constexpr std::uint16_t kClosePolicy = 1008;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// An unmasked, unfragmented server frame.
std::string encode_frame(Opcode op, std::string_view payload);
std::string encode_close(std::uint16_t code, std::string_view reason);
std::size_t frame_header_size(std::size_t payload_size);

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view client_key);

// Reassembles client frames (masked, possibly fragmented, control frames interleaved) into
// messages; enforces the message size limit and UTF-8 in text messages.
class FrameReader {
 public:
  explicit FrameReader(std::size_t max_message) : max_message_(max_message) {}

  struct Event {
    enum Kind { need_more, message, ping, pong, close, error } kind = need_more;
    bool binary = false;
    std::string_view data;   // message or ping payload; valid until the next call
    std::uint16_t code = 0;  // for error: the close code to send; for close: the peer's (0: none)
  };

  // Reads at most one event from the front of `in` and removes the bytes it used.
  Event next(std::string_view& in);

 private:
  // Fragments of one message; a stream of empty fragments must not run forever.
  static constexpr std::size_t kMaxFragments = 1024;

  std::size_t max_message_;
  std::string message_;  // the message being assembled
  std::string control_;  // the last control payload
  bool in_message_ = false;
  bool message_binary_ = false;
  std::size_t fragments_ = 0;
};

}  // namespace kelto::realtime
