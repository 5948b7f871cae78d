// The two tables a client may reach, `profiles` and `inventory`, read and (profiles only)
// updated on behalf of one user. The store fetches the owner's rows with fixed statements;
// filters are typed against the known columns and projection happens here, so no identifier
// from a request ever reaches SQL.
#pragma once

#include <string>
#include <string_view>

#include "api_error.hpp"
#include "db/storage.hpp"
#include "request_target.hpp"

namespace kelto {

bool is_known_table(std::string_view table);

// uid empty: no signed-in user, which sees no rows. single: the caller asked for one object.
// The JSON text of the rows (or of the one row).
Result<std::string> read_table(db::Storage& db, std::string_view table, const QueryParams& params, std::string_view uid,
                               bool single);

// Only `profiles`, only the caller's row, only username, name_color and settings.
Result<void> update_table(db::Storage& db, std::string_view table, const QueryParams& params, std::string_view body,
                          std::string_view uid);

ApiError permission_denied(std::string_view table);

}  // namespace kelto
