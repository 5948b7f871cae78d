// The query-string grammar of table reads and updates:
//   select=<col>[,<col>...] | select=*     the columns to return (default *)
//   <col>=eq.<value>                        equality filter; values are raw text
// over parameters already percent-decoded (request_target.hpp). `apikey` is not a filter (the
// realtime fallback and some clients repeat the key there). Anything else is refused here,
// before the table's own column list is consulted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "request_target.hpp"

namespace kelto {

struct Filter {
  std::string column;
  std::string value;  // the text after "eq."
};

struct TableQuery {
  std::vector<std::string> columns;  // empty: every column
  std::vector<Filter> filters;
};

Result<TableQuery> parse_table_query(const QueryParams& params);
bool is_identifier(std::string_view name);  // [a-z_][a-z0-9_]*, at most 63 characters

}  // namespace kelto
