// See http_broadcast.hpp.
#include "realtime/http_broadcast.hpp"

#include "json_text.hpp"
#include "realtime/message.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace kelto::realtime {

namespace json = boost::json;

namespace {

constexpr std::string_view kTopicPrefix = "realtime:";

// Each refusal in this parser is a 400 that differs only in its text.
ApiError fail(std::string why) { return ApiError{400, {}, std::move(why), {}, {}}; }

}  // namespace

Result<std::vector<HttpBroadcast>> parse_http_broadcast(std::string_view body, const Limits& limits) {
  json::error_code ec;
  json::value root = json::parse(body, ec);
  if (ec) return fail("body is not JSON");
  // A literal such as 1e400 parses to infinity, which JSON cannot express, and the payloads are
  // serialized again further down.
  if (!has_only_finite_numbers(root)) return fail("a number in the body is beyond the range of a double");
  const json::object* obj = root.if_object();
  // A root that is not an object gives a null list and so the same answer as a missing or wrongly
  // typed "messages".
  const json::value* list = obj ? obj->if_contains("messages") : nullptr;
  if (list == nullptr || !list->is_array()) return fail("messages must be an array");
  const json::array& items = list->get_array();
  if (items.empty()) return fail("messages is empty");
  if (items.size() > limits.max_http_messages) return fail("too many messages");

  std::vector<HttpBroadcast> out;
  // The first bad item returns at once and drops those already collected, so the caller gets the
  // full list or an error, never a part.
  for (const json::value& item : items) {
    const json::object* m = item.if_object();
    if (m == nullptr) return fail("each message must be an object");
    const json::value* topic = m->if_contains("topic");
    const json::value* event = m->if_contains("event");
    if (topic == nullptr || !topic->is_string() || topic->get_string().empty())
      return fail("message topic must be a non-empty string");
    // The limit is on the topic as the rooms know it: the prefix takes 9 bytes, so the client's
    // own part may have at most kMaxTopicBytes - 9.
    if (topic->get_string().size() + kTopicPrefix.size() > kMaxTopicBytes) return fail("message topic too long");
    if (event == nullptr || !event->is_string()) return fail("message event must be a string");
    if (event->get_string().size() > kMaxEventBytes) return fail("message event too long");
    // Only a true boolean is refused; false or a value of another type is ignored.
    if (const json::value* p = m->if_contains("private"); p && p->is_bool() && p->get_bool())
      return fail("private channels are not supported");

    HttpBroadcast b;
    b.topic = std::string(kTopicPrefix) + std::string(topic->get_string());
    b.event = std::string(event->get_string());
    // No payload leaves the text empty, while an explicit null becomes the text null, and
    // broadcast_payload treats the two differently.
    if (const json::value* payload = m->if_contains("payload")) b.payload_json = json::serialize(*payload);
    b.claim = claim_of(b.event, m->if_contains("payload"));
    // The size is measured on the text serialized here, which is what gets sent on, not on the
    // client's spacing.
    if (b.payload_json.size() > limits.max_frame_bytes) return fail("message payload too large");
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace kelto::realtime
