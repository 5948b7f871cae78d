// Parser for the table query parameters; see query.hpp for the grammar.
#include "rest/query.hpp"

namespace kelto {
namespace {
// The limit is 80 bytes, and longer text gets "..." after it, so a very long parameter cannot fill
// an error message.
std::string excerpt(std::string_view text) { return std::string(text.substr(0, 80)) + (text.size() > 80 ? "..." : ""); }

ApiError parse_error(std::string message, std::string details) {
  return ApiError{400, "PGRST100", std::move(message), std::move(details), {}};
}

}  // namespace

bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

Result<TableQuery> parse_table_query(const QueryParams& params) {
  TableQuery q;
  bool seen_select = false;
  for (const auto& [key, value] : params) {
    if (key.empty() && value.empty()) continue;
    if (key == "apikey") continue;
    if (key == "select") {
      if (seen_select) return parse_error("select given more than once", {});
      seen_select = true;
      std::string_view list = value;
      // A "*" anywhere leaves q.columns empty, which stands for every column, so "id,*" means the
      // same as "*". The loop still goes on, so a bad name after the "*" is refused.
      bool all = false;
      std::vector<std::string> cols;
      // The last item has no comma after it: substr(0, npos) takes the rest, and the loop ends
      // below. An empty item is not an identifier, so "select=" and "id," are both errors.
      while (true) {
        auto comma = list.find(',');
        std::string_view col = trim_blanks(list.substr(0, comma));
        if (col == "*") {
          all = true;
        } else if (is_identifier(col)) {
          cols.emplace_back(col);
        } else {
          return parse_error("failed to parse select parameter (" + excerpt(value) + ")",
                             "only column names and * are supported");
        }
        if (comma == std::string_view::npos) break;
        list = list.substr(comma + 1);
      }
      if (!all) q.columns = std::move(cols);
      continue;
    }
    if (!is_identifier(key)) return parse_error("failed to parse filter (" + excerpt(key) + ")", "not a column name");
    std::string_view v = value;
    // Only the first dot separates, so "eq.1.5" is the operator eq with the value "1.5", and "eq."
    // is a filter on empty text.
    auto dot = v.find('.');
    if (dot == std::string_view::npos)
      return parse_error("failed to parse filter (" + excerpt(v) + ")", "expected <operator>.<value>");
    if (v.substr(0, dot) != "eq")
      return parse_error("unsupported operator in filter (" + excerpt(v.substr(0, dot)) + ")", "only eq is supported");
    q.filters.push_back(Filter{key, std::string(v.substr(dot + 1))});
    // Tested after the push, so 16 filters pass and the 17th is refused. Repeated columns count
    // separately.
    if (q.filters.size() > 16) return parse_error("too many filters", "at most 16 are accepted");
  }
  return q;
}

}  // namespace kelto
