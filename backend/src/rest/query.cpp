// Parser for the table query string; see query.hpp for the grammar.
#include "rest/query.hpp"

namespace kelto {
namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string excerpt(std::string_view text) { return std::string(text.substr(0, 80)) + (text.size() > 80 ? "..." : ""); }

ApiError parse_error(std::string message, std::string details) {
  return ApiError{400, "PGRST100", std::move(message), std::move(details), {}};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ParsedQuery parse_table_query(std::string_view qs) {
  ParsedQuery out;
  TableQuery q;
  bool seen_select = false;
  while (!qs.empty()) {
    auto amp = qs.find('&');
    std::string_view pair = qs.substr(0, amp);
    qs = amp == std::string_view::npos ? std::string_view{} : qs.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) {
      out.error = parse_error("malformed percent-encoding in the query string", excerpt(pair));
      return out;
    }
    if (*key == "apikey") continue;
    if (*key == "select") {
      if (seen_select) {
        out.error = parse_error("select given more than once", {});
        return out;
      }
      seen_select = true;
      std::string_view list = *value;
      bool all = false;
      std::vector<std::string> cols;
      while (true) {
        auto comma = list.find(',');
        std::string_view col = trim(list.substr(0, comma));
        if (col == "*") {
          all = true;
        } else if (is_identifier(col)) {
          cols.emplace_back(col);
        } else {
          out.error = parse_error("failed to parse select parameter (" + excerpt(*value) + ")",
                                  "only column names and * are supported");
          return out;
        }
        if (comma == std::string_view::npos) break;
        list = list.substr(comma + 1);
      }
      if (!all) q.columns = std::move(cols);
      continue;
    }
    if (!is_identifier(*key)) {
      out.error = parse_error("failed to parse filter (" + excerpt(*key) + ")", "not a column name");
      return out;
    }
    std::string_view v = *value;
    auto dot = v.find('.');
    if (dot == std::string_view::npos) {
      out.error = parse_error("failed to parse filter (" + excerpt(v) + ")", "expected <operator>.<value>");
      return out;
    }
    if (v.substr(0, dot) != "eq") {
      out.error =
          parse_error("unsupported operator in filter (" + excerpt(v.substr(0, dot)) + ")", "only eq is supported");
      return out;
    }
    q.filters.push_back(Filter{std::move(*key), std::string(v.substr(dot + 1))});
    if (q.filters.size() > 16) {
      out.error = parse_error("too many filters", "at most 16 are accepted");
      return out;
    }
  }
  out.query = std::move(q);
  return out;
}

}  // namespace kelto
