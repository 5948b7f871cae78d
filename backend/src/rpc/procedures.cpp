// Argument checks of the procedures the page calls.
#include "rpc/procedures.hpp"

#include <algorithm>
#include <cmath>

namespace kelto {
namespace json = boost::json;

namespace {
using Reply = Result<std::optional<json::value>>;

ApiError bad_argument(std::string message) { return ApiError{400, "22023", std::move(message), {}, {}}; }

// Serves two cases: a name that is not a procedure, and a known name with the wrong set of
// arguments. The message lists the argument names that were sent, joined as "p_item, p_equip", and
// not their values.
ApiError no_such_function(std::string_view name, const json::object& args) {
  std::string list;
  for (const auto& kv : args) {
    if (!list.empty()) list += ", ";
    list += std::string(kv.key());
  }
  return ApiError{404,
                  "PGRST202",
                  "Could not find the function radidezez." + std::string(name) + "(" + list + ") in the schema cache",
                  "Searched for the function radidezez." + std::string(name) +
                      " with the given named arguments, but no matches were found in the schema cache.",
                  {}};
}

// The arguments must be exactly these names, as PostgREST matches functions by them.
bool has_exactly(const json::object& args, std::initializer_list<std::string_view> names) {
  // Keys of a JSON object are unique, so equal counts plus every name present leaves no room for
  // an extra one. The args.at() calls that follow in call_procedure depend on this, because at()
  // throws on a missing key.
  if (args.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(), [&](std::string_view n) { return args.contains(n); });
}

// `error` is written only when nothing is returned. The view points into `args`, so it must not
// outlive them.
std::optional<std::string_view> item_argument(const json::object& args, ApiError& error) {
  const json::value& v = args.at("p_item");
  if (!v.is_string() || v.as_string().size() > 64) {
    error = bad_argument("p_item must be an item id (text of at most 64 characters)");
    return std::nullopt;
  }
  return std::string_view(v.as_string());
}

// Follows the same contract as item_argument: a view into `args`, or nothing with `error` filled
// in.
std::optional<std::string_view> account_argument(const json::object& args, ApiError& error) {
  const json::value& v = args.at("p_friend");
  if (!v.is_string() || !db::is_uuid(v.as_string())) {
    error = bad_argument("p_friend must be an account id (a uuid)");
    return std::nullopt;
  }
  return std::string_view(v.as_string());
}

// Whatever a stored answer is, as the reply's value.
template <class T>
Reply answer(Result<T> r) {
  // Turns a stored result into a reply with a body. Procedures without a body return an empty
  // optional instead of coming through here.
  if (!r) return r.error();
  return std::optional<json::value>(std::move(*r));
}

// JSON has one number type but the parser stores three kinds, so each is handled. An unsigned
// value above INT64_MAX is lowered to INT64_MAX. A double counts only if it has no fraction: 1e3
// gives 1000, 1.5 gives nothing.
std::optional<std::int64_t> whole_number(const json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64()) return v.as_uint64() > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(v.as_uint64());
  if (v.is_double()) {
    // The range check comes first: converting a double outside int64's range is undefined.
    double d = v.as_double();
    if (d > -9e18 && d < 9e18 && d == std::trunc(d)) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Null means either not a string or longer than `max` bytes; callers answer both with the same
// message. The pointer is into `args`, which must already be known to hold `name`.
const json::string* text_argument(const json::object& args, std::string_view name, std::size_t max) {
  const json::value& v = args.at(name);
  return v.is_string() && v.as_string().size() <= max ? &v.as_string() : nullptr;
}
}  // namespace

// Needs all five report arguments to be present, since they are read with at(). call_procedure
// makes sure of that with has_exactly, and any other caller must do the same.
Result<db::Report> report_of(const json::object& args, std::string_view uid, std::int64_t now_s) {
  db::Report r;
  r.reporter = uid;
  r.at = now_s;
  const json::string* reported = text_argument(args, "p_reported", kReportIdMax);
  if (!reported || reported->empty()) return bad_argument("p_reported must be the reported player's account id");
  if (*reported == uid) return bad_argument("a player cannot report themselves");
  const json::string* reason = text_argument(args, "p_reason", kReportIdMax);
  if (!reason ||
      std::find(kReportReasons.begin(), kReportReasons.end(), std::string_view(*reason)) == kReportReasons.end())
    return bad_argument("p_reason must be one of harassment, hate, spam, cheating, name, other");
  // Text and room may be empty strings, as only the upper bound is checked; p_reported is the one
  // refused when empty.
  const json::string* text = text_argument(args, "p_text", kReportTextMax);
  if (!text) return bad_argument("p_text must be text of at most 300 characters");
  const json::string* room = text_argument(args, "p_room", kReportIdMax);
  if (!room) return bad_argument("p_room must be a room id");
  const json::value& lines = args.at("p_lines");
  // The type is tested before as_array() is called, and the number of lines is bounded before the
  // loop walks them.
  if (!lines.is_array() || lines.as_array().size() > kReportLinesMax)
    return bad_argument("p_lines must be a list of at most 10 chat lines");
  for (const json::value& line : lines.as_array()) {
    if (!line.is_string() || line.as_string().size() > kReportLineMax)
      return bad_argument("each of p_lines must be text of at most 500 characters");
  }
  // The client's values are copied in only after every check has passed, and the report then holds
  // its own copies.
  r.reported = *reported;
  r.reason = *reason;
  r.text = *text;
  r.room = *room;
  r.lines = lines.as_array();
  return r;
}

Reply call_procedure(db::Storage& db, std::string_view name, const json::object& args, std::string_view uid,
                     std::int64_t now_ms) {
  // Filled by item_argument or account_argument when they refuse, and read only right after such a
  // refusal.
  ApiError error;
  if (name == "purchase_item") {
    if (!has_exactly(args, {"p_item"})) return no_such_function(name, args);
    auto item = item_argument(args, error);
    if (!item) return error;
    return answer(db.purchase_item(uid, *item));
  }
  if (name == "equip_item") {
    if (!has_exactly(args, {"p_item", "p_equip"})) return no_such_function(name, args);
    auto item = item_argument(args, error);
    if (!item) return error;
    const json::value& equip = args.at("p_equip");
    if (!equip.is_bool()) return bad_argument("p_equip must be true or false");
    auto r = db.equip_item(uid, *item, equip.as_bool());
    if (!r) return r.error();
    // An empty optional means success without a body, unlike a JSON null.
    return std::optional<json::value>();
  }
  if (name == "earn_coins") {
    if (!has_exactly(args, {"p_amount"})) return no_such_function(name, args);
    auto amount = whole_number(args.at("p_amount"));
    // Zero and negative amounts stop here, so the store is given at least 1. A huge unsigned
    // amount arrives as INT64_MAX.
    if (!amount || *amount <= 0) return bad_argument("p_amount must be a positive whole number");
    return answer(db.earn_coins(uid, *amount, now_ms));
  }
  if (name == "earn_achievement") {
    if (!has_exactly(args, {"p_achievement"})) return no_such_function(name, args);
    const json::value& id = args.at("p_achievement");
    // A value that is not a string and an id that is not found both end as null and get the same
    // answer. The store is handed the achievement that was found, not the client's text.
    const Achievement* achievement = id.is_string() ? find_achievement(id.as_string()) : nullptr;
    if (achievement == nullptr) return bad_argument("p_achievement must be the id of an achievement");
    return answer(db.earn_achievement(uid, *achievement, now_ms));
  }
  if (name == "friends") {
    // An empty list of names means that any argument at all is refused.
    if (!has_exactly(args, {})) return no_such_function(name, args);
    return answer(db.friends(uid));
  }
  if (name == "add_friend") {
    if (!has_exactly(args, {"p_name"})) return no_such_function(name, args);
    const json::value& n = args.at("p_name");
    if (!n.is_string() || n.as_string().empty() || n.as_string().size() > 64)
      return bad_argument("p_name must be a player's name (text of 1 to 64 bytes)");
    return answer(db.add_friend(uid, n.as_string(), now_ms));
  }
  if (name == "answer_friend") {
    if (!has_exactly(args, {"p_friend", "p_accept"})) return no_such_function(name, args);
    auto id = account_argument(args, error);
    if (!id) return error;
    const json::value& accept = args.at("p_accept");
    if (!accept.is_bool()) return bad_argument("p_accept must be true or false");
    return answer(db.answer_friend(uid, *id, accept.as_bool(), now_ms));
  }
  if (name == "remove_friend") {
    if (!has_exactly(args, {"p_friend"})) return no_such_function(name, args);
    auto id = account_argument(args, error);
    if (!id) return error;
    return answer(db.remove_friend(uid, *id));
  }
  if (name == "report_player") {
    if (!has_exactly(args, {"p_reported", "p_reason", "p_text", "p_lines", "p_room"}))
      return no_such_function(name, args);
    // Reports are kept in seconds while now_ms is in milliseconds; the division drops the rest, so
    // 1800000000999 becomes 1800000000.
    auto r = report_of(args, uid, now_ms / 1000);
    if (!r) return r.error();
    db.add_report(*r);
    return std::optional<json::value>();
  }
  // Each known name has returned above, so only unknown names get here.
  return no_such_function(name, args);
}

}  // namespace kelto
