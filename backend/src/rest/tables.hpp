// The two tables a client may reach, `profiles` and `inventory`, read and (profiles only)
// updated on behalf of one user. Rows are fetched by their owner with fixed statements and
// filtered and projected here, so no identifier from a request ever reaches SQL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api_error.hpp"
#include "db/sqlite.hpp"
#include "http/target.hpp"

namespace kelto {

struct RestResult {
  std::optional<ApiError> error;
  unsigned status = 200;
  std::string body;  // JSON text; empty with 204
};

bool is_known_table(std::string_view table);

// uid empty: no signed-in user, which sees no rows. single: the caller asked for one object.
RestResult read_table(db::Database& db, std::string_view table, const QueryParams& params, std::string_view uid,
                      bool single);

// Only `profiles`, only the caller's row, only username, name_color and settings.
RestResult update_table(db::Database& db, std::string_view table, const QueryParams& params, std::string_view body,
                        std::string_view uid);

ApiError permission_denied(std::string_view table);

}  // namespace kelto
