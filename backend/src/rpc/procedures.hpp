// The three remote procedures, each one transaction on the caller's own rows. Results are
// values: a JSON reply (none means 204) or a PostgREST-style error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api_error.hpp"
#include "db/sqlite.hpp"

namespace kelto {

struct ProcedureResult {
  std::optional<boost::json::value> value;  // none: 204 No Content
  std::optional<ApiError> error;
};

ProcedureResult purchase_item(db::Connection& c, std::string_view uid, std::string_view item_id);
ProcedureResult equip_item(db::Connection& c, std::string_view uid, std::string_view item_id, bool equip);
// now_ms: wall clock in milliseconds; the allowance grows one coin per second up to 150.
ProcedureResult earn_coins(db::Connection& c, std::string_view uid, std::int64_t amount, std::int64_t now_ms);

// Checks the named arguments of `name` and runs it under the database lock.
ProcedureResult call_procedure(db::Database& db, std::string_view name, const boost::json::object& args,
                               std::string_view uid, std::int64_t now_ms);

}  // namespace kelto
