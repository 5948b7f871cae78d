// Decoding and encoding of both framings (see message.hpp).
#include "realtime/message.hpp"

#include "json_text.hpp"
#include "realtime/ws_framing.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <array>
#include <cstdint>

namespace kelto::realtime {

namespace json = boost::json;

// An empty `vsn` counts as version 1, which is also what a client that leaves the parameter out
// gets, since accept_here() passes "" then. The match is exact, so "2.0" is refused like any
// unknown version.
std::optional<Framing> framing_for_vsn(std::string_view vsn) {
  if (vsn.empty() || vsn == "1.0.0") return Framing::v1;
  if (vsn == "2.0.0") return Framing::v2;
  return std::nullopt;
}

namespace {

// A ref field: a short string, or null/absent. Returns false for any other value.
bool read_ref(const json::value* v, Ref& out) {
  if (v == nullptr || v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_string() || v->get_string().size() > kMaxRefBytes) return false;
  out = std::string(v->get_string());
  return true;
}

Decoded fail(std::string_view why) { return {std::nullopt, why}; }

// Both text framings end here. A null pointer stands for a field the v1 object lacks: that is fine
// for the refs and the payload, which then stays JSON null, but an absent topic or event is an
// error. The first check that fails gives the reason, and all size limits count bytes, not
// characters.
Decoded from_fields(const json::value* join_ref, const json::value* ref, const json::value* topic,
                    const json::value* event, const json::value* payload) {
  Message m;
  if (!read_ref(join_ref, m.join_ref) || !read_ref(ref, m.ref)) return fail("bad ref");
  if (topic == nullptr || !topic->is_string()) return fail("topic is not a string");
  if (topic->get_string().size() > kMaxTopicBytes) return fail("topic too long");
  if (event == nullptr || !event->is_string()) return fail("event is not a string");
  if (event->get_string().size() > kMaxEventBytes) return fail("event too long");
  m.topic = std::string(topic->get_string());
  m.event = std::string(event->get_string());
  if (payload != nullptr) {
    // Relayed as it came, such a number would reach every member as invalid JSON.
    if (!has_only_finite_numbers(*payload)) return fail("a number beyond the range of a double");
    m.payload = *payload;
  }
  return {std::move(m), {}};
}

}  // namespace

Decoded decode_text(Framing framing, std::string_view frame) {
  json::error_code ec;
  json::value root = json::parse(frame, ec);
  if (ec) return fail("not JSON");
  if (framing == Framing::v1) {
    auto* obj = root.if_object();
    if (obj == nullptr) return fail("not a JSON object");
    return from_fields(obj->if_contains("join_ref"), obj->if_contains("ref"), obj->if_contains("topic"),
                       obj->if_contains("event"), obj->if_contains("payload"));
  }
  auto* arr = root.if_array();
  // The v2 array is read by position, so the exact size keeps the five index accesses below in
  // range. An absent ref has to be sent as null.
  if (arr == nullptr || arr->size() != 5) return fail("not a five-element JSON array");
  return from_fields(&(*arr)[0], &(*arr)[1], &(*arr)[2], &(*arr)[3], &(*arr)[4]);
}

// The frame is a kind byte, five one-byte lengths, an encoding byte, the five fields back to back,
// then the payload up to the end. With lengths 1, 1, 4, 3 and 0 the fields take 9 bytes and the
// payload starts at offset 16.
Decoded decode_binary(std::string_view frame) {
  constexpr std::size_t kHeader = 7;
  constexpr std::uint8_t kKindUserBroadcastPush = 3;
  if (frame.size() < kHeader) return fail("binary frame too short");
  // The cast matters where char is signed: a length byte of 200 would otherwise turn negative and
  // become a huge size_t.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
  if (byte(0) != kKindUserBroadcastPush) return fail("unknown binary kind");
  const std::array<std::size_t, 5> len{byte(1), byte(2), byte(3), byte(4), byte(5)};
  std::size_t fields = 0;
  for (auto l : len) fields += l;
  // This must come before the fields are cut out: it keeps every offset below within the frame. A
  // frame that ends right after its fields passes here and fails later, as an empty payload is not
  // JSON.
  if (frame.size() < kHeader + fields) return fail("binary frame shorter than its fields");
  if (byte(6) != 1) return fail("only JSON broadcast payloads are carried");

  std::array<std::string_view, 5> part;  // join_ref, ref, topic, event, metadata
  std::size_t at = kHeader;
  for (std::size_t i = 0; i < part.size(); ++i) {
    part[i] = frame.substr(at, len[i]);
    at += len[i];
  }
  // These fields do not go through the JSON parser, so their encoding is checked here before they
  // end up in outgoing text frames. The fifth part, the metadata, is only skipped over and goes no
  // further.
  for (std::size_t i = 0; i < 4; ++i)
    if (!is_valid_utf8(part[i])) return fail("binary field is not UTF-8");
  // Topic and event need no such check: a one-byte length cannot exceed 255, which is the limit
  // for both.
  if (part[0].size() > kMaxRefBytes || part[1].size() > kMaxRefBytes) return fail("bad ref");

  json::error_code ec;
  json::value payload = json::parse(frame.substr(at), ec);
  if (ec) return fail("broadcast payload is not JSON");
  if (!has_only_finite_numbers(payload)) return fail("a number beyond the range of a double");

  Message m;
  // The binary format has no null, so a ref of length zero is taken as none.
  if (!part[0].empty()) m.join_ref = std::string(part[0]);
  if (!part[1].empty()) m.ref = std::string(part[1]);
  m.topic = std::string(part[2]);
  m.event = "broadcast";
  // The client's own event name goes inside the payload while the message event is always
  // "broadcast", so code after decoding sees one broadcast shape, with the type, event and payload
  // keys.
  m.payload = json::object{{"type", "broadcast"}, {"event", part[3]}, {"payload", std::move(payload)}};
  return {std::move(m), {}};
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out += "\\u00";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

namespace {

void append_ref(std::string& out, const Ref& ref) {
  if (ref)
    append_json_string(out, *ref);
  else
    out += "null";
}

}  // namespace

// `payload_json` is pasted in unchecked, so it must be one complete JSON value; an empty string
// would make the whole message invalid. The reserve is only an estimate, and longer refs or
// escapes just make the string grow.
Frame encode(Framing framing, const Ref& join_ref, const Ref& ref, std::string_view topic, std::string_view event,
             std::string_view payload_json) {
  std::string out;
  out.reserve(64 + topic.size() + event.size() + payload_json.size());
  if (framing == Framing::v1) {
    out += "{\"topic\":";
    append_json_string(out, topic);
    out += ",\"event\":";
    append_json_string(out, event);
    out += ",\"payload\":";
    out += payload_json;
    out += ",\"ref\":";
    append_ref(out, ref);
    out += ",\"join_ref\":";
    append_ref(out, join_ref);
    out += '}';
  } else {
    out += '[';
    append_ref(out, join_ref);
    out += ',';
    append_ref(out, ref);
    out += ',';
    append_json_string(out, topic);
    out += ',';
    append_json_string(out, event);
    out += ',';
    out += payload_json;
    out += ']';
  }
  auto frame = std::make_shared<OutFrame>();
  frame->wire = encode_frame(Opcode::text, out);
  return frame;
}

Frame encode_json(Framing framing, const Ref& join_ref, const Ref& ref, std::string_view topic, std::string_view event,
                  json::value payload) {
  auto ref_value = [](const Ref& r) { return r ? json::value(*r) : json::value(nullptr); };
  json::value message;
  if (framing == Framing::v1)
    message = json::object{{"topic", topic},
                           {"event", event},
                           {"payload", std::move(payload)},
                           {"ref", ref_value(ref)},
                           {"join_ref", ref_value(join_ref)}};
  else
    message = json::array{ref_value(join_ref), ref_value(ref), topic, event, std::move(payload)};
  auto frame = std::make_shared<OutFrame>();
  frame->wire = encode_frame(Opcode::text, json::serialize(message));
  return frame;
}

// The result points into `wire`, so it lives no longer than the frame. A 5-byte text has a 2-byte
// header, a 300-byte one has 126 in the second byte and a 4-byte header. No masking key is
// counted, as server frames carry none.
std::string_view OutFrame::text() const {
  std::string_view w(wire);
  // The payload length sits in the second byte (126/127: in the 2 or 8 bytes after it).
  std::size_t header = w.size() < 2 ? w.size() : (w[1] & 0x7f) == 126 ? 4 : (w[1] & 0x7f) == 127 ? 10 : 2;
  return w.substr(header);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      // The lead byte gives the top bits of the code point and each continuation byte adds six: E2
      // 82 AC goes 0x2, 0x82, 0x20AC.
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off at the end of the
    // text is refused before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Indexed by the number of continuation bytes, this is the smallest code point that needs such
    // a length. It rejects overlong forms: C0 AF decodes to 0x2f, below 0x80. Surrogates and
    // values above 0x10ffff are refused as well.
    static constexpr std::uint32_t kMinFor[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinFor[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace kelto::realtime
