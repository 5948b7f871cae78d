// Column lists, typed equality filters, projection and the profile update.
#include "rest/tables.hpp"

#include <boost/json.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <span>

#include "json_text.hpp"
#include "rest/query.hpp"

namespace kelto {
namespace json = boost::json;

namespace {
// Decides how type_filters converts the text of a filter before it is compared with rows.
enum class ColumnType { uuid, text, integer, boolean, json_value };

struct Column {
  std::string_view name;
  ColumnType type;
};

// These lists are what makes a column known: filters, select lists and the keys of an update are
// all looked up here through find_column. A name missing here is refused before the store is
// asked.
constexpr std::array kProfileColumns = {
    Column{"id", ColumnType::uuid},          Column{"username", ColumnType::text},
    Column{"name_color", ColumnType::text},  Column{"coins", ColumnType::integer},
    Column{"gems", ColumnType::integer},     Column{"settings", ColumnType::json_value},
    Column{"playtime", ColumnType::integer}, Column{"achievements", ColumnType::json_value},
};
constexpr std::array kInventoryColumns = {
    Column{"user_id", ColumnType::uuid},
    Column{"item_id", ColumnType::text},
    Column{"equipped", ColumnType::boolean},
};

// The first limit counts code points and the second counts bytes of serialized JSON; both values
// are written out again in the error texts of check_profile_change.
constexpr std::size_t kMaxUsernameChars = 64;
constexpr std::size_t kMaxSettingsBytes = 32 * 1024;

// An unknown table gives an empty span. is_known_table relies on that, so a table listed here must
// have at least one column.
std::span<const Column> columns_of(std::string_view table) {
  if (table == "profiles") return kProfileColumns;
  if (table == "inventory") return kInventoryColumns;
  return {};
}

// The pointer is into a constant array with static lifetime, so it never dangles. Null covers both
// an unknown table and an unknown column.
const Column* find_column(std::string_view table, std::string_view name) {
  for (const auto& c : columns_of(table))
    if (c.name == name) return &c;
  return nullptr;
}

ApiError no_column(std::string_view table, std::string_view column) {
  return ApiError{400, "42703", "column " + std::string(table) + "." + std::string(column) + " does not exist", {}, {}};
}

ApiError bad_value(std::string_view type, std::string_view value) {
  return ApiError{
      400,
      "22P02",
      "invalid input syntax for type " + std::string(type) + ": \"" + std::string(value.substr(0, 80)) + "\"",
      {},
      {}};
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 0x7f.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Each filter with its value converted to the column's type, ready to compare with rows.
std::optional<ApiError> type_filters(std::string_view table, const std::vector<Filter>& filters, db::RowFilter& out) {
  // Stops at the first filter that fails. `out` may then already hold the earlier ones, so callers
  // must drop it on an error, as read_table and update_table do.
  for (const auto& f : filters) {
    const Column* col = find_column(table, f.column);
    if (!col) return no_column(table, f.column);
    switch (col->type) {
      case ColumnType::uuid:
        if (!db::is_uuid(f.value)) return bad_value("uuid", f.value);
        // Hex digits may come in either case, so the id is lower-cased to give one spelling per
        // uuid.
        out.push_back({col->name, json::value(lower(f.value))});
        break;
      case ColumnType::text:
        out.push_back({col->name, json::value(f.value)});
        break;
      case ColumnType::integer: {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(f.value.data(), f.value.data() + f.value.size(), n);
        // from_chars stops at the first character it cannot use, so the end pointer has to be
        // checked too: "12x" gives n = 12 with p at the "x" and is refused. Empty text and numbers
        // beyond 64 bits are caught by ec.
        if (ec != std::errc{} || p != f.value.data() + f.value.size()) return bad_value("bigint", f.value);
        out.push_back({col->name, json::value(n)});
        break;
      }
      case ColumnType::boolean: {
        std::string v = lower(f.value);
        // Case is ignored, so "TRUE" and "t" both become true. Any other spelling is an error
        // rather than false.
        if (v == "true" || v == "t" || v == "1")
          out.push_back({col->name, json::value(true)});
        else if (v == "false" || v == "f" || v == "0")
          out.push_back({col->name, json::value(false)});
        else
          return bad_value("boolean", f.value);
        break;
      }
      case ColumnType::json_value:
        return ApiError{400,
                        "42883",
                        "operator does not exist: jsonb = unknown",
                        {},
                        "Filter on a text, number, boolean or id column instead."};
    }
  }
  return std::nullopt;
}

json::object project(const json::object& row, const std::vector<std::string>& columns) {
  if (columns.empty()) return row;
  json::object out;
  // at() throws on a missing key, so the names must have been checked against the table's columns
  // first, as read_table does. A column selected twice appears once, because the second assignment
  // lands on the same key.
  for (const auto& c : columns) out[c] = row.at(c);
  return out;
}

// Other players see a name in tags, chat and lists: no control characters (C0, DEL, C1) and
// no bidirectional embeddings, overrides or isolates, which would reorder the text around it.
// The text is valid UTF-8 (the JSON parser checked it).
bool is_plain_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    auto lead = static_cast<unsigned char>(name[i]);
    // The first byte gives the length of the sequence: 0xe2 lies from 0xe0 up to 0xef, so it
    // starts three bytes. This holds only for valid UTF-8.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // The mask keeps the payload bits of the first byte: 0x1f, 0x0f or 0x07 for two, three or four
    // bytes. The bytes e2 80 ae start as 2, become 0x80 after the second byte and 0x202e after the
    // third, which is an override and is refused below.
    char32_t cp = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < name.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3f);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
      return false;
    i += length;
  }
  return true;
}

std::optional<ApiError> check_profile_change(const json::object& body) {
  // Looks at every key before update_table writes anything, so one bad key refuses the whole
  // change. An empty object passes.
  for (const auto& kv : body) {
    std::string_view key = kv.key();
    const json::value& v = kv.value();
    if (!find_column("profiles", key))
      return ApiError{
          400,
          "PGRST204",
          "Could not find the '" + std::string(key.substr(0, 63)) + "' column of 'profiles' in the schema cache",
          {},
          {}};
    if (key == "username") {
      // Null is accepted here and skips the length and character checks.
      if (!v.is_string() && !v.is_null()) return bad_value("text", json::serialize(v));
      if (v.is_string()) {
        std::size_t chars = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
        // letter such as "é" counts as one character.
        for (unsigned char ch : v.as_string()) chars += (ch & 0xc0) != 0x80;
        if (chars > kMaxUsernameChars)
          return ApiError{400, "22001", "value too long for username (at most 64 characters)", {}, {}};
        if (!is_plain_name(v.as_string()))
          return ApiError{400,
                          "23514",
                          "new row for relation \"profiles\" violates check constraint \"username_is_plain_text\"",
                          "username may not hold control characters or bidirectional overrides",
                          {}};
      }
    } else if (key == "name_color") {
      bool ok = v.is_string() && v.as_string().size() == 7 && v.as_string()[0] == '#';
      // `ok` in the loop condition keeps as_string() and the index from being reached unless the
      // value is a string of exactly seven bytes.
      for (std::size_t i = 1; ok && i < 7; ++i) ok = std::isxdigit(static_cast<unsigned char>(v.as_string()[i]));
      if (!ok)
        return ApiError{400,
                        "23514",
                        "new row for relation \"profiles\" violates check constraint \"name_color_is_hex\"",
                        "name_color must be a number sign and six hexadecimal digits",
                        {}};
    } else if (key == "settings") {
      if (!v.is_object())
        return ApiError{400,
                        "23514",
                        "new row for relation \"profiles\" violates check constraint \"settings_is_object\"",
                        "settings must be a JSON object",
                        {}};
      // Measured on the value serialized again, so whitespace between tokens in the request does
      // not count towards the limit.
      if (json::serialize(v).size() > kMaxSettingsBytes)
        return ApiError{400, "22001", "value too long for settings (at most 32768 bytes)", {}, {}};
    } else {
      // id, coins, gems, play time and achievements belong to the server.
      return ApiError{403,
                      "42501",
                      "permission denied for table profiles",
                      "column " + std::string(key) + " cannot be changed by a client",
                      {}};
    }
  }
  return std::nullopt;
}
}  // namespace

ApiError permission_denied(std::string_view table) {
  return ApiError{403, "42501", "permission denied for table " + std::string(table), {}, {}};
}

bool is_known_table(std::string_view table) { return !columns_of(table).empty(); }

Result<std::string> read_table(db::Storage& db, std::string_view table, const QueryParams& params, std::string_view uid,
                               bool single) {
  Result<TableQuery> parsed = parse_table_query(params);
  if (!parsed) return parsed.error();
  const TableQuery& q = *parsed;
  // Comes before the rows are fetched, so a wrong column is reported even when there is no row or
  // no user, and project can rely on the names.
  for (const auto& c : q.columns)
    if (!find_column(table, c)) return no_column(table, c);
  db::RowFilter filter;
  if (auto e = type_filters(table, q.filters, filter)) return *e;

  std::vector<db::Row> rows;
  // Without a user the store is not asked, and the empty list takes the normal path: "[]" for a
  // list, or the 406 below when one object is wanted.
  if (!uid.empty()) rows = db.own_rows(table, uid);
  json::array result;
  for (const auto& r : rows)
    if (db::matches(r, filter)) result.push_back(project(r, q.columns));

  if (single) {
    // Counts the rows left after filtering, so both none and two or more end in the 406, and
    // result[0] below exists.
    if (result.size() != 1)
      return ApiError{406,
                      "PGRST116",
                      "JSON object requested, multiple (or no) rows returned",
                      "The result contains " + std::to_string(result.size()) + " rows",
                      {}};
    return json::serialize(result[0]);
  }
  return json::serialize(result);
}

Result<void> update_table(db::Storage& db, std::string_view table, const QueryParams& params, std::string_view body,
                          std::string_view uid) {
  if (table != "profiles") return permission_denied(table);
  Result<TableQuery> parsed = parse_table_query(params);
  if (!parsed) return parsed.error();
  db::RowFilter filter;
  if (auto e = type_filters(table, parsed->filters, filter)) return *e;
  // Parameters without a filter, such as select alone, end here, so an update always names the row
  // it is meant for.
  if (filter.empty())
    return ApiError{
        400, "21000", "UPDATE requires a WHERE clause", {}, "Filter the row to change, e.g. id=eq.<user id>."};

  // The body is parsed only after the filters have passed, so a request with faults in both is
  // answered with the filter's error.
  Result<json::object> parsed_body = parse_json_object(body);
  if (!parsed_body) return parsed_body.error();
  const json::object& change = *parsed_body;
  if (auto e = check_profile_change(change)) return *e;
  // Reached only with at least one typed filter and with every key of the change accepted.
  db.update_own_profile(uid, filter, change);
  return {};
}

}  // namespace kelto
