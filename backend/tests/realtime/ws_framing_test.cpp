// WebSocket framing: reading masked client frames (fragments, control frames, limits, bad
// frames) and writing server frames.
#include "realtime/ws_framing.hpp"

#include "realtime/message.hpp"

#include <gtest/gtest.h>

namespace kelto::realtime {
namespace {

// A client frame: masked with a fixed key unless `masked` is false.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true) {
  // The first byte holds the final-fragment bit at the top and the opcode in the low four bits;
  // callers pass it whole so they can build illegal combinations too.
  std::string f(1, static_cast<char>(first_byte));
  std::size_t n = payload.size();
  const char mask_bit = masked ? char(0x80) : 0;
  // Lengths up to 125 fit the second byte. 126 and 127 there announce a 16-bit or 64-bit length,
  // high byte first: 300 becomes 126 followed by 0x01 0x2c.
  if (n < 126) {
    f += static_cast<char>(mask_bit | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((std::uint64_t(n) >> shift) & 0xff);
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) f.append(key, 4);
  // The four key bytes repeat over the payload, and XOR with the same key restores it on the
  // reader's side.
  for (std::size_t i = 0; i < n; ++i) f += masked ? static_cast<char>(payload[i] ^ key[i & 3]) : payload[i];
  return f;
}

// Names starting with fin have the final bit, 0x80, added to the opcode. A text_start frame lacks
// it and opens a message that continuation frames carry on and fin_cont ends.
constexpr std::uint8_t fin_text = 0x81, fin_binary = 0x82, text_start = 0x01, fin_cont = 0x80, cont = 0x00,
                       fin_ping = 0x89, fin_close = 0x88, fin_pong = 0x8a;

TEST(FrameReader, ReadsMessagesAndControlFramesInOrder) {
  FrameReader r(1024);
  std::string wire = client_frame(fin_text, R"({"a":1})") + client_frame(text_start, "hel") +
                     client_frame(fin_ping, "are you there") + client_frame(fin_cont, "lo") +
                     client_frame(fin_binary, std::string("\x03\xff", 2)) + client_frame(fin_pong, "") +
                     client_frame(fin_close, "");
  // A view that next shortens as it takes frames, so wire has to stay alive and unchanged until
  // the last call.
  std::string_view in = wire;
  auto e = r.next(in);
  ASSERT_EQ(e.kind, FrameReader::Event::message);
  EXPECT_EQ(e.data, R"({"a":1})");
  EXPECT_FALSE(e.binary);
  e = r.next(in);
  ASSERT_EQ(e.kind, FrameReader::Event::ping) << "a control frame may come between fragments";
  EXPECT_EQ(e.data, "are you there");
  e = r.next(in);
  ASSERT_EQ(e.kind, FrameReader::Event::message);
  // The two fragments are joined although a ping was handed out between them, so the reader keeps
  // the partial message across calls.
  EXPECT_EQ(e.data, "hello");
  e = r.next(in);
  ASSERT_EQ(e.kind, FrameReader::Event::message);
  EXPECT_TRUE(e.binary);
  EXPECT_EQ(e.data, std::string("\x03\xff", 2));
  EXPECT_EQ(r.next(in).kind, FrameReader::Event::pong);
  EXPECT_EQ(r.next(in).kind, FrameReader::Event::close);
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(r.next(in).kind, FrameReader::Event::need_more);
}

TEST(FrameReader, WaitsForWholeFramesFedByteByByte) {
  // One size for each way of writing the length: in the second byte, in 16 bits and in 64 bits.
  for (std::size_t size : {5u, 300u, 70000u}) {
    FrameReader r(100000);
    std::string payload(size, 'x');
    std::string wire = client_frame(fin_text, payload);
    std::string buffered;
    FrameReader::Event e;
    for (std::size_t i = 0; i < wire.size(); ++i) {
      buffered += wire[i];
      // Made anew for each byte, because appending may move the buffer and leave an older view
      // dangling.
      std::string_view in = buffered;
      e = r.next(in);
      if (e.kind != FrameReader::Event::need_more) break;
      EXPECT_EQ(in.size(), buffered.size()) << "nothing consumed before the frame is whole";
    }
    ASSERT_EQ(e.kind, FrameReader::Event::message) << size;
    EXPECT_EQ(e.data.size(), size);
  }
}

TEST(FrameReader, RefusesBadFramesWithTheirCloseCode) {
  // 0xc1 is a final text frame with a reserved bit set, 0x83 has an unassigned opcode and 0x09 is
  // a ping without the final bit. The declared-too-big row keeps 10 bytes, an 8-byte header and 2
  // of payload, so it has to be refused on its length alone. The two fragments of 600 each fit the
  // limit of 1024 but add up to 1200.
  const struct {
    const char* name;
    std::string wire;
    std::uint16_t code;
  } cases[] = {
      {"unmasked", client_frame(fin_text, "hi", false), kCloseProtocolError},
      {"reserved bit", client_frame(0xc1, "hi"), kCloseProtocolError},
      {"unknown opcode", client_frame(0x83, "hi"), kCloseProtocolError},
      {"fragmented control", client_frame(0x09, "hi"), kCloseProtocolError},
      {"long control", client_frame(fin_ping, std::string(126, 'p')), kCloseProtocolError},
      {"continuation first", client_frame(fin_cont, "hi"), kCloseProtocolError},
      {"text inside a fragmented message", client_frame(text_start, "a") + client_frame(fin_text, "b"),
       kCloseProtocolError},
      {"declared too big", client_frame(fin_text, std::string(2000, 'x')).substr(0, 10), kCloseTooBig},
      {"too big across fragments",
       client_frame(text_start, std::string(600, 'x')) + client_frame(fin_cont, std::string(600, 'x')), kCloseTooBig},
      {"text not UTF-8", client_frame(fin_text, "\xc3\x28"), kCloseInvalidData},
      {"endless empty fragments",
       [] {
         std::string w = client_frame(text_start, "");
         // These fragments add no payload, so a limit on payload bytes alone would never trigger
         // and the message would stay open for ever.
         for (int i = 0; i < 2000; ++i) w += client_frame(cont, "");
         return w;
       }(),
       kCloseTooBig},
  };
  for (const auto& c : cases) {
    FrameReader r(1024);
    std::string_view in = c.wire;
    // A single call has to pass over the valid fragments at the front and arrive at the error.
    FrameReader::Event e = r.next(in);
    EXPECT_EQ(e.kind, FrameReader::Event::error) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
  }
}

TEST(ServerFrames, CarryTheirLengthInTheSmallestHeader) {
  // Sizes on both sides of each step in the header: 125 takes 2 bytes, 126 and 65535 take 4, and
  // 65536 takes 10, as server frames carry no mask key.
  for (std::size_t size : {0u, 125u, 126u, 65535u, 65536u}) {
    std::string payload(size, 'z');
    std::string wire = encode_frame(Opcode::text, payload);
    EXPECT_EQ(static_cast<std::uint8_t>(wire[0]), 0x81);
    EXPECT_EQ(wire.size(), frame_header_size(size) + size) << size;
    OutFrame f{wire};
    EXPECT_EQ(f.text(), payload) << size;
  }
  std::string close = encode_close(kClosePolicy, "rate limit exceeded");
  // 0x88 is a final close frame, 0x15 its length of 21 (2 for the code and 19 for the reason), and
  // 0x03f0 is the code 1008, high byte first.
  EXPECT_EQ(close.substr(0, 4), std::string("\x88\x15\x03\xf0", 4));
  EXPECT_EQ(close.substr(4), "rate limit exceeded");
}

TEST(Handshake, AcceptKeyMatchesTheStandardsExample) {
  EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace kelto::realtime
