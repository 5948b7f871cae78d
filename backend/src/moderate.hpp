// `kelto-backend moderate`: the operator's side of moderation, on the same data file (beside a
// running server) or PostgreSQL database as the server: the players' reports, newest first, and
// bans of an account or an address or range, for a time or for good, which every node of the
// server enforces within its ban check interval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_error.hpp"
#include "config.hpp"
#include "db/storage.hpp"

namespace kelto {

struct ModerateRequest {
  enum class Command { reports, bans, ban, lift };
  Command command = Command::reports;
  std::string database;                     // as the server's --database
  std::size_t limit = 50;                   // reports
  bool all = false;                         // bans: lifted and ended ones too
  db::Ban ban;                              // ban: kind, target, reason
  std::optional<std::int64_t> for_seconds;  // ban: none for good
  std::int64_t lift_id = 0;                 // lift
};

// args: what follows `moderate`; env: KELTO_DATABASE when --database is not given.
Result<ModerateRequest> parse_moderate_args(const std::vector<std::string>& args, EnvLookup env);
// "30m", "12h", "7d", "2w" as seconds; "forever" as none; anything else is refused.
Result<std::optional<std::int64_t>> parse_ban_duration(std::string_view text);
std::string moderate_help();

// What the command prints, for `request` run on `db` at `now`.
std::string run_moderation(const ModerateRequest& request, db::Storage& db, std::int64_t now);

// The subcommand: exit status 0 with its listing or a one-line confirmation on standard
// output, 1 when the store fails or nothing matched, 2 for bad arguments.
int run_moderate(const std::vector<std::string>& args);

}  // namespace kelto
