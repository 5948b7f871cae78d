// The remote procedures: their named arguments are checked here, then the store runs
// each as one transaction on the caller's own rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api_error.hpp"
#include "db/storage.hpp"

namespace kelto {

// The reply's JSON, none for 204 No Content, or the error to answer with. now_ms: wall clock
// in milliseconds, for the earning allowance.
Result<std::optional<boost::json::value>> call_procedure(db::Storage& db, std::string_view name,
                                                         const boost::json::object& args, std::string_view uid,
                                                         std::int64_t now_ms);

}  // namespace kelto
