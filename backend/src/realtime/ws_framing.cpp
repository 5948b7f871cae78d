// See ws_framing.hpp.
#include "realtime/ws_framing.hpp"

#include "crypto.hpp"
#include "realtime/message.hpp"

namespace kelto::realtime {

// Server frames carry no mask key, so the header is 2 bytes up to a payload of 125, 4 from 126 to
// 65535, and 10 above.
std::size_t frame_header_size(std::size_t payload_size) {
  return payload_size < 126 ? 2 : payload_size <= 0xffff ? 4 : 10;
}

std::string encode_frame(Opcode op, std::string_view payload) {
  std::string out;
  out.reserve(frame_header_size(payload.size()) + payload.size());
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(op)));
  std::size_t n = payload.size();
  if (n < 126) {
    // Lengths below 126 fit in the second byte and leave its top bit, the mask flag, clear.
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    out.push_back(126);
    // Big-endian: a payload of 300 bytes gives 126, 0x01, 0x2c.
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t(n) >> shift) & 0xff));
  }
  out += payload;
  return out;
}

std::string encode_close(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xff));
  // A control frame's payload may be at most 125 bytes, and the code takes two of them.
  payload += reason.substr(0, 123);
  return encode_frame(Opcode::close, payload);
}

std::string websocket_accept_key(std::string_view client_key) {
  std::string text(client_key);
  // The key is used as the text the client sent, not base64-decoded; the suffix is the constant
  // RFC 6455 fixes, and the client compares the result.
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return crypto::base64_encode(crypto::sha1(text));
}

namespace {

// Codes a peer may send (RFC 6455 §7.4): the defined ones, and those for libraries and
// applications; 1005, 1006 and 1015 only ever describe a close, never travel in one.
bool sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// A close frame: no body, or a valid code and a UTF-8 reason.
FrameReader::Event read_close(std::string_view body) {
  using Event = FrameReader::Event;
  // Code 0 stands for a close without a code, which WsConnection answers with 1000.
  if (body.empty()) return {Event::close, false, {}, 0};
  if (body.size() < 2) return {Event::error, false, {}, kCloseProtocolError};
  // Going through uint8_t stops a negative char from spreading its sign: 0x03, 0xf0 gives 1008.
  auto code =
      static_cast<std::uint16_t>((static_cast<std::uint8_t>(body[0]) << 8) | static_cast<std::uint8_t>(body[1]));
  if (!sendable_close_code(code)) return {Event::error, false, {}, kCloseProtocolError};
  if (!is_valid_utf8(body.substr(2))) return {Event::error, false, {}, kCloseInvalidData};
  return {Event::close, false, {}, code};
}

}  // namespace

FrameReader::Event FrameReader::next(std::string_view& in) {
  auto fail = [](std::uint16_t code) { return Event{Event::error, false, {}, code}; };
  // The last message's view pointed into message_, so it is cleared only now. In mid-message the
  // fragments gathered by earlier calls must stay.
  if (!in_message_) {
    // The previous message has been handled; a rare big one leaves no big buffer behind.
    message_.clear();
    if (message_.capacity() > 16 * 1024) message_.shrink_to_fit();
  }
  for (;;) {
    // Nothing of an incomplete frame is removed from `in`; the caller keeps those bytes and passes
    // them again with more behind them, and the header is parsed anew.
    if (in.size() < 2) return {};
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
    const bool fin = byte(0) & 0x80;
    const std::uint8_t rsv = byte(0) & 0x70;
    const std::uint8_t op = byte(0) & 0x0f;
    const bool masked = byte(1) & 0x80;
    std::uint64_t len = byte(1) & 0x7f;
    if (rsv != 0 || !masked) return fail(kCloseProtocolError);
    const bool control = op >= 8;
    // This also rules out the extended length markers 126 and 127 for control frames.
    if (control && (!fin || len > 125)) return fail(kCloseProtocolError);
    if (op != 0 && op != 1 && op != 2 && op != 8 && op != 9 && op != 10) return fail(kCloseProtocolError);

    std::size_t at = 2;
    if (len == 126) {
      if (in.size() < 4) return {};
      len = (std::uint64_t(byte(2)) << 8) | byte(3);
      at = 4;
    } else if (len == 127) {
      if (in.size() < 10) return {};
      len = 0;
      for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | byte(i);
      at = 10;
    }
    // Checked before the payload has arrived, so an oversized frame is refused on its header. The
    // first test keeps the sum from wrapping: with a limit of 100 and 60 bytes held, a length of
    // 50 fails the second.
    if (!control && (len > max_message_ || message_.size() + len > max_message_)) return fail(kCloseTooBig);
    if (in.size() < at + 4 + len) return {};

    const char* mask = in.data() + at;
    std::string_view body = in.substr(at + 4, static_cast<std::size_t>(len));
    // Control frames may arrive between the fragments of a message, so they get a buffer of their
    // own.
    std::string& into = control ? control_ : message_;
    if (control) control_.clear();
    std::size_t base = into.size();
    into.append(body);
    // The mask restarts with each frame, hence i and not base + i picks the key byte.
    for (std::size_t i = 0; i < body.size(); ++i) into[base + i] ^= mask[i & 3];
    in.remove_prefix(at + 4 + static_cast<std::size_t>(len));

    switch (static_cast<Opcode>(op)) {
      case Opcode::ping:
        return {Event::ping, false, control_, 0};
      case Opcode::pong:
        return {Event::pong, false, {}, 0};
      case Opcode::close:
        return read_close(control_);
      case Opcode::continuation:
        if (!in_message_) return fail(kCloseProtocolError);
        // Empty fragments never reach the size limit, so they are counted: the first frame is 1,
        // and the 1025th is refused.
        if (++fragments_ > kMaxFragments) return fail(kCloseTooBig);
        break;
      default:  // text or binary
        if (in_message_) return fail(kCloseProtocolError);
        in_message_ = true;
        message_binary_ = op == 2;
        fragments_ = 1;
    }
    if (!fin) continue;
    in_message_ = false;
    // Checked on the whole message, because a fragment may end in the middle of a character.
    if (!message_binary_ && !is_valid_utf8(message_)) return fail(kCloseInvalidData);
    return {Event::message, message_binary_, message_, 0};
  }
}

}  // namespace kelto::realtime
