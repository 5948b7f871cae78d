// Decoding and encoding of both framings, including every kind of malformed frame.
#include "realtime/message.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace kelto::realtime {
namespace {

namespace json = boost::json;

// Feeds literal frames to the decoders and the encoder and checks the fields or the exact text
// that come back. Text frames of both versions and the binary push all end in a Decoded, whose
// message is set on success and whose error explains a refusal, so the tests look at message
// before they read through it. Malformed frames sit in tables that one loop walks, with a row name
// to identify a failure. The binary tests build their input with kind3, and no test leaves state
// behind for another.
TEST(Vsn, PicksFramingAndRefusesUnknownVersions) {
  EXPECT_EQ(framing_for_vsn(""), Framing::v1);
  EXPECT_EQ(framing_for_vsn("1.0.0"), Framing::v1);
  EXPECT_EQ(framing_for_vsn("2.0.0"), Framing::v2);
  EXPECT_FALSE(framing_for_vsn("3.0.0"));
  // The whole version string has to match: a bare major number is refused rather than read as
  // 2.0.0.
  EXPECT_FALSE(framing_for_vsn("2"));
}

TEST(DecodeText, ReadsObjectFramesOfVersion1) {
  Decoded d = decode_text(
      Framing::v1, R"({"topic":"realtime:r","event":"phx_join","payload":{"config":{}},"ref":"1","join_ref":"1"})");
  // ASSERT ends the test here when decoding failed, because the lines below dereference message.
  // The error text is printed with the failure.
  ASSERT_TRUE(d.message) << d.error;
  EXPECT_EQ(d.message->topic, "realtime:r");
  EXPECT_EQ(d.message->event, "phx_join");
  EXPECT_EQ(d.message->ref, "1");
  EXPECT_EQ(d.message->join_ref, "1");
  EXPECT_TRUE(d.message->payload.at("config").is_object());
}

TEST(DecodeText, HeartbeatWithoutJoinRefKeyHasNullJoinRef) {
  Decoded d = decode_text(Framing::v1, R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"6"})");
  ASSERT_TRUE(d.message);
  // A key that is absent altogether gives an empty optional, not an error, and leaves ref
  // unaffected.
  EXPECT_FALSE(d.message->join_ref);
  EXPECT_EQ(d.message->ref, "6");
}

TEST(DecodeText, ReadsArrayFramesOfVersion2) {
  // Version 2 has no keys, so position alone gives meaning: join_ref, ref, topic, event, payload.
  // The null in the first slot becomes an empty join_ref.
  Decoded d = decode_text(Framing::v2, R"([null,"11","phoenix","heartbeat",{}])");
  ASSERT_TRUE(d.message) << d.error;
  EXPECT_FALSE(d.message->join_ref);
  EXPECT_EQ(d.message->ref, "11");
  EXPECT_EQ(d.message->topic, "phoenix");
  EXPECT_EQ(d.message->event, "heartbeat");
}

TEST(DecodeText, RefusesMalformedFrames) {
  // One byte past each limit. The frames built from these are otherwise well formed, so length is
  // the only reason to refuse them.
  const std::string long_ref(kMaxRefBytes + 1, '7');
  const std::string long_topic(kMaxTopicBytes + 1, 't');
  // Each row breaks one thing. 1e400 is valid JSON grammar but lies beyond the largest double,
  // about 1.8e308, and it is nested inside the payload so that a check of the top level alone
  // would miss it. The deep nesting row has to come back as an ordinary error, not exhaust the
  // stack.
  const struct {
    const char* name;
    Framing framing;
    std::string frame;
  } cases[] = {
      {"not json", Framing::v1, "hello"},
      {"number beyond a double in v1", Framing::v1, R"({"topic":"a","event":"b","payload":{"pos":{"x":1e400}}})"},
      {"number beyond a double in v2", Framing::v2, R"([null,"1","a","b",{"yaw":[-1e400]}])"},
      {"truncated json", Framing::v1, R"({"topic":"a")"},
      {"trailing garbage", Framing::v1, R"({"topic":"a","event":"b"} x)"},
      {"array in version 1", Framing::v1, R"([null,"1","a","b",{}])"},
      {"object in version 2", Framing::v2, R"({"topic":"a","event":"b"})"},
      {"four elements", Framing::v2, R"([null,"1","a","b"])"},
      {"six elements", Framing::v2, R"([null,"1","a","b",{},1])"},
      {"number topic", Framing::v1, R"({"topic":5,"event":"b","ref":"1"})"},
      {"missing topic", Framing::v1, R"({"event":"b","ref":"1"})"},
      {"missing event", Framing::v1, R"({"topic":"a","ref":"1"})"},
      {"object event", Framing::v2, R"([null,"1","a",{},{}])"},
      {"number ref", Framing::v1, R"({"topic":"a","event":"b","ref":1})"},
      {"huge ref", Framing::v1, R"({"topic":"a","event":"b","ref":")" + long_ref + "\"}"},
      {"huge join_ref", Framing::v2, "[\"" + long_ref + R"(","1","a","b",{}])"},
      {"huge topic", Framing::v1, R"({"topic":")" + long_topic + R"(","event":"b"})"},
      {"invalid utf-8", Framing::v1, "{\"topic\":\"a\xff\",\"event\":\"b\"}"},
      {"deep nesting", Framing::v1, std::string(10000, '[') + std::string(10000, ']')},
  };
  for (const auto& c : cases) {
    Decoded d = decode_text(c.framing, c.frame);
    EXPECT_FALSE(d.message) << c.name;
    // A refusal must also say why; an empty message without an error text fails the row.
    EXPECT_FALSE(d.error.empty()) << c.name;
  }
}

// Builds a binary push: the kind byte, five one-byte lengths, the encoding byte, then the five
// fields back to back and the payload. The payload has no length of its own and runs to the end of
// the frame. Parts must stay within 255 bytes, because the cast to char keeps only the low byte of
// a size.
std::string kind3(std::string_view join_ref, std::string_view ref, std::string_view topic, std::string_view event,
                  std::string_view meta, std::uint8_t encoding, std::string_view payload) {
  std::string f;
  f += char(3);
  for (auto part : {join_ref, ref, topic, event, meta}) f += char(part.size());
  f += char(encoding);
  // Same order as the lengths above. Nothing separates the fields, so a different order would
  // shift every boundary after the first mismatch.
  for (auto part : {join_ref, ref, topic, event, meta}) f += part;
  f += payload;
  return f;
}

TEST(DecodeBinary, ReadsTheCapturedUserBroadcastPush) {
  std::string frame = kind3("6", "8", "realtime:radidezez:the-tavern", "state", "", 1,
                            R"({"x":1.5,"y":0,"z":-2.25,"ry":0.5,"anim":"walk"})");
  // 7 header bytes, then 1 + 1 + 29 + 5 + 0 for the fields and 48 of JSON make 91.
  ASSERT_EQ(frame.size(), 91u);
  Decoded d = decode_binary(frame);
  ASSERT_TRUE(d.message) << d.error;
  EXPECT_EQ(d.message->join_ref, "6");
  EXPECT_EQ(d.message->ref, "8");
  EXPECT_EQ(d.message->topic, "realtime:radidezez:the-tavern");
  // The sender's own event name, state, moves into the payload and the outer event becomes
  // broadcast, so later code sees the same shape whichever framing carried it.
  EXPECT_EQ(d.message->event, "broadcast");
  EXPECT_EQ(d.message->payload,
            json::parse(
                R"({"type":"broadcast","event":"state","payload":{"x":1.5,"y":0,"z":-2.25,"ry":0.5,"anim":"walk"}})"));
}

TEST(DecodeBinary, IgnoresMetadata) {
  Decoded d = decode_binary(kind3("1", "2", "realtime:r", "chat", R"({"persist":true})", 1, R"({"t":1})"));
  ASSERT_TRUE(d.message) << d.error;
  // The 16 bytes of metadata lie between event and payload, so their length still has to be
  // skipped for the payload to start at the right byte.
  EXPECT_EQ(d.message->payload.at("payload"), json::parse(R"({"t":1})"));
}

TEST(DecodeBinary, RefusesMalformedFrames) {
  std::string good = kind3("1", "2", "realtime:r", "state", "", 1, R"({"a":1})");
  std::string wrong_kind = good;
  wrong_kind[0] = 4;
  std::string overlong_topic_len = good;
  // Byte 3 is the topic length, after kind, join_ref and ref. It now claims 200 bytes in a frame
  // of 31, so reading it unchecked would run past the end.
  overlong_topic_len[3] = char(200);
  // The ref of 200 digits still fits its one-byte length and matches it, so that row tests the
  // limit on refs, not the bounds check. Encoding 0 marks a raw payload, which is refused even
  // though the frame is complete.
  const struct {
    const char* name;
    std::string frame;
  } cases[] = {
      {"empty", ""},
      {"number beyond a double", kind3("1", "2", "realtime:r", "state", "", 1, R"({"a":1e400})")},
      {"header only part", std::string("\x03\x01\x01", 3)},
      {"kind 4 from a client", wrong_kind},
      {"field lengths past the end", overlong_topic_len},
      {"raw byte payload", kind3("1", "2", "realtime:r", "state", "", 0, "\x01\x02")},
      {"payload not json", kind3("1", "2", "realtime:r", "state", "", 1, "{oops")},
      {"empty payload", kind3("1", "2", "realtime:r", "state", "", 1, "")},
      {"topic not utf-8", kind3("1", "2", "realtime:\xc3", "state", "", 1, "{}")},
      {"event not utf-8", kind3("1", "2", "realtime:r", "st\xff", "", 1, "{}")},
      {"huge ref", kind3("1", std::string(200, '9'), "realtime:r", "state", "", 1, "{}")},
  };
  for (const auto& c : cases) {
    Decoded d = decode_binary(c.frame);
    EXPECT_FALSE(d.message) << c.name;
  }
}

// The payload is handed over as JSON text and appears unchanged in the frame. The comparison is on
// exact text, so key order and the absence of spaces are fixed here too.
TEST(Encode, WritesEachFramingWithNullsForMissingRefs) {
  EXPECT_EQ(
      encode(Framing::v1, std::nullopt, Ref("6"), "phoenix", "phx_reply", R"({"status":"ok","response":{}})")->text(),
      R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"6","join_ref":null})");
  EXPECT_EQ(
      encode(Framing::v2, std::nullopt, Ref("11"), "phoenix", "phx_reply", R"({"status":"ok","response":{}})")->text(),
      R"([null,"11","phoenix","phx_reply",{"status":"ok","response":{}}])");
}

TEST(Encode, EscapesTopicsSoTheFrameStaysValidJson) {
  std::string topic = "realtime:a\"b\\c\n\x01é";
  Frame f = encode(Framing::v2, Ref("1"), std::nullopt, topic, "broadcast", "{}");
  // Parsing the frame back compares the topic's meaning, so any valid way of escaping the newline
  // or the control byte passes.
  json::value v = json::parse(f->text());
  EXPECT_EQ(v.as_array()[2].as_string(), topic);
}

TEST(Utf8, AcceptsValidAndRefusesBrokenSequences) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  // Covers sequences of one, two and four bytes in a single string.
  EXPECT_TRUE(is_valid_utf8("h\xc3\xa9llo \xf0\x9f\x91\x8b"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));              // truncated
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\x80"));              // lone continuation
}

}  // namespace
}  // namespace kelto::realtime
