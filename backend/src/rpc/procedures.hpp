// The remote procedures: their named arguments are checked here, then the store runs each
// as one transaction on the caller's own rows (a report is the operator's to read).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api_error.hpp"
#include "db/storage.hpp"

namespace kelto {

// What a player may report another for, and the bounds of a report (text in bytes).
inline constexpr std::array<std::string_view, 6> kReportReasons = {"harassment", "hate", "spam",
                                                                   "cheating",   "name", "other"};
inline constexpr std::size_t kReportIdMax = 64;
inline constexpr std::size_t kReportTextMax = 300;
inline constexpr std::size_t kReportLinesMax = 10;
inline constexpr std::size_t kReportLineMax = 500;

// report_player's arguments as a report by `uid`, or why they are refused.
Result<db::Report> report_of(const boost::json::object& args, std::string_view uid, std::int64_t now_s);

// The reply's JSON, none for 204 No Content, or the error to answer with. now_ms: wall clock
// in milliseconds, for the earning allowance.
Result<std::optional<boost::json::value>> call_procedure(db::Storage& db, std::string_view name,
                                                         const boost::json::object& args, std::string_view uid,
                                                         std::int64_t now_ms);

}  // namespace kelto
