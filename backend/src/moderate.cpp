/*
 * Turns the words after `moderate` into a ModerateRequest, runs it against a store and gives the
 * outcome as text and an exit status. run_moderate drives it all: parse_moderate_args settles
 * every check on the arguments before a store is opened, then run_moderation does one command on
 * the open store and returns its text. Parsing reports trouble as an ApiError, while trouble with
 * the store travels as an exception to the one catch at the end. An empty text from run_moderation
 * is a signal of its own, that a lift matched nothing, so the listings have wording for an empty
 * result.
 */
#include "moderate.hpp"

#include <sys/stat.h>

#include <boost/json.hpp>

#include <charconv>
#include <iostream>
#include <memory>

#include "db/postgres_storage.hpp"
#include "db/sqlite_storage.hpp"
#include "http/bans.hpp"
#include "wall_clock.hpp"

namespace kelto {
namespace {

// Builds the error that the parsing functions below return; run_moderate prints just its message,
// so the "moderate: " prefix is what tells the operator where it came from.
ApiError refuse(std::string message) {
  return ApiError{400, "invalid_setting", "moderate: " + std::move(message), {}, {}};
}

// Cuts iso_time's text by position, date from 0 to 9 and hours and minutes from 11 to 15:
// 2030-01-02T03:04:05Z becomes "2030-01-02 03:04 UTC". A change of that format would break this.
std::string utc(std::int64_t unix_seconds) {
  std::string at = iso_time(unix_seconds);
  return at.substr(0, 10) + " " + at.substr(11, 5) + " UTC";
}

// Written by appending: GCC 12 warns of overlapping copies in chains of string temporaries.
std::string describe(const db::Ban& b, std::int64_t now) {
  std::string line = "#";
  line.append(std::to_string(b.id)).append(b.kind == db::Ban::Kind::account ? " account " : " address ");
  line.append(b.target).append(" since ").append(utc(b.at));
  // The end time is printed even for a ban that was lifted before it; a ban without one never runs
  // out by itself.
  if (b.until)
    line.append(", until ").append(utc(*b.until));
  else
    line.append(", for good");
  // A lift takes precedence over running out, so "ended" marks only a ban that is no longer in
  // force and was not lifted.
  if (b.lifted_at)
    line.append(", lifted ").append(utc(*b.lifted_at));
  else if (!b.in_force(now))
    line.append(", ended");
  return line.append(": ").append(b.reason);
}

}  // namespace

Result<std::optional<std::int64_t>> parse_ban_duration(std::string_view text) {
  // An empty optional means no end, which differs from an error: callers must test the Result
  // first and the optional inside it second.
  if (text == "forever") return std::optional<std::int64_t>();
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Whatever follows the digits is the unit. "30" leaves it empty and "30min" leaves "min"; both
  // get scale 0 and are refused below.
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  const std::int64_t scale = unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : unit == "w" ? 604800 : 0;
  // The scale is tested before it divides. The last test caps a ban at 100 years of 365 days,
  // 36500 for "d", and by dividing the limit rather than multiplying n it cannot overflow, so n *
  // scale below is in range: "2w" gives 2 * 604800 = 1209600.
  if (ec != std::errc{} || n <= 0 || scale == 0 || n > 100LL * 365 * 86400 / scale)
    return refuse("--for takes a time such as 30m, 12h, 7d or 2w, or forever");
  return std::optional<std::int64_t>(n * scale);
}

// Options and command words may come in any order: the loop sets options aside in r and collects
// the rest in words, which are judged once all arguments are read.
Result<ModerateRequest> parse_moderate_args(const std::vector<std::string>& args, EnvLookup env) {
  ModerateRequest r;
  // The environment is read first so that an option in the loop overwrites it; the built-in
  // default is filled in after the loop, when both left the name empty.
  if (auto from_env = env("KELTO_DATABASE")) r.database = *from_env;
  std::vector<std::string> words;
  // Kept apart from r.for_seconds because "--for forever" leaves that empty, just as no --for at
  // all does.
  bool has_for = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with("--")) {
      words.push_back(args[i]);
      continue;
    }
    // Handled before next_flag because it takes no value.
    if (args[i] == "--all") {
      r.all = true;
      continue;
    }
    auto [flag, value] = next_flag(args, i);
    if (!value) return refuse(flag + " needs a value");
    if (flag == "--database" || flag == "--data-file") {
      r.database = *value;
    } else if (flag == "--reason") {
      if (value->empty() || value->size() > 200) return refuse("--reason takes a text of 1 to 200 characters");
      r.ban.reason = *value;
    } else if (flag == "--for") {
      auto d = parse_ban_duration(*value);
      if (!d) return d.error();
      r.for_seconds = *d;
      has_for = true;
    } else if (flag == "--limit") {
      std::size_t n = 0;
      // The whole value must be digits: "50x" stops at the x, short of the end, and is refused.
      auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
      if (ec != std::errc{} || end != value->data() + value->size() || n == 0 || n > 10000)
        return refuse("--limit takes a count from 1 to 10000");
      r.limit = n;
    } else {
      return refuse("unknown option '" + flag + "' (see moderate --help)");
    }
  }
  if (r.database.empty()) r.database = Settings{}.database;
  if (words.empty()) return refuse("needs a command: reports, bans, ban or lift (see moderate --help)");
  const std::string& command = words[0];
  // The number of words is part of each match, so a stray extra word is refused instead of being
  // ignored.
  if (command == "reports" && words.size() == 1) {
    r.command = ModerateRequest::Command::reports;
  } else if (command == "bans" && words.size() == 1) {
    r.command = ModerateRequest::Command::bans;
  } else if (command == "ban" && words.size() == 3 && (words[1] == "account" || words[1] == "address")) {
    r.command = ModerateRequest::Command::ban;
    r.ban.kind = words[1] == "account" ? db::Ban::Kind::account : db::Ban::Kind::address;
    r.ban.target = words[2];
    if (r.ban.kind == db::Ban::Kind::address) {
      if (auto why = check_ban_address(r.ban.target); !why.empty()) return refuse("ban address: " + why);
    } else if (r.ban.target.empty() || r.ban.target.size() > 64) {
      return refuse("ban account takes the account's id");
    }
    // --reason refuses an empty text itself, so an empty reason here means the option was not
    // given.
    if (r.ban.reason.empty()) return refuse("a ban needs --reason TEXT");
  } else if (command == "lift" && words.size() == 2) {
    r.command = ModerateRequest::Command::lift;
    // A sign is accepted by the signed parse, so zero and negative numbers need the test of their
    // own.
    auto [end, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), r.lift_id);
    if (ec != std::errc{} || end != words[1].data() + words[1].size() || r.lift_id <= 0)
      return refuse("lift takes the number of a ban (see bans)");
  } else {
    return refuse("'" + command + "' with these words is not a command (see moderate --help)");
  }
  // Checked after the command is known, since --for may stand before it; "lift 3 --for forever" is
  // refused too.
  if (has_for && r.command != ModerateRequest::Command::ban) return refuse("--for goes with ban");
  return r;
}

std::string moderate_help() {
  return "Usage: kelto-backend moderate [--database FILE|URL] COMMAND\n"
         "Works on the server's data file (beside a running server) or PostgreSQL database; --database as the\n"
         "server's (default: $KELTO_DATABASE, else var/kelto.db).\n"
         "  reports [--limit N]                   the players' reports, newest first (default 50)\n"
         "  bans [--all]                          the bans in force (--all: lifted and ended ones too)\n"
         "  ban account ID --reason TEXT [--for TIME]\n"
         "  ban address ADDRESS[/BITS] --reason TEXT [--for TIME]\n"
         "                                        TIME: 30m, 12h, 7d, 2w or forever (the default)\n"
         "  lift NUMBER                           ends the ban of that number\n"
         "A ban holds on every node of the server within its --ban-check time (2 s by default): the banned\n"
         "account or address cannot sign up, refresh, call the server or join a room, and its open room\n"
         "connections are closed.\n";
}

// Takes the time as an argument, so that the ban's start, its end and the test of being in force
// within one run agree on the same `now`.
std::string run_moderation(const ModerateRequest& r, db::Storage& db, std::int64_t now) {
  using Command = ModerateRequest::Command;
  std::string out;
  switch (r.command) {
    case Command::reports: {
      auto reports = db::wait_for(db, [&] { return db.reports(r.limit); });
      if (reports.empty()) return "no reports\n";
      for (const db::Report& p : reports) {
        out.append("#").append(std::to_string(p.id)).append(" ").append(utc(p.at)).append(" in ").append(p.room);
        out.append(": ").append(p.reporter).append(" reported ").append(p.reported).append(" for ").append(p.reason);
        out.append("\n");
        if (!p.text.empty()) out.append("  says: ").append(p.text).append("\n");
        for (const auto& line : p.lines) out.append("  > ").append(line.as_string()).append("\n");
      }
      return out;
    }
    case Command::bans: {
      // The first argument asks for bans in force only, the reverse of --all.
      auto bans = db::wait_for(db, [&] { return db.bans(!r.all, now); });
      if (bans.empty()) return r.all ? "no bans\n" : "no bans in force\n";
      for (const db::Ban& b : bans) out += describe(b, now) + "\n";
      return out;
    }
    case Command::ban: {
      // A copy, since the request is const: the start, the end and the number from the store are
      // filled in here, and describe needs all three.
      db::Ban ban = r.ban;
      ban.at = now;
      // With now at 1000000 and "30m", until is 1001800; without --for it stays empty and the ban
      // has no end.
      if (r.for_seconds) ban.until = now + *r.for_seconds;
      ban.id = db::wait_for(db, [&] { return db.add_ban(ban); });
      return std::string("banned: ").append(describe(ban, now)).append("\n");
    }
    case Command::lift: {
      bool lifted = db::wait_for(db, [&] { return db.lift_ban(r.lift_id, now); });
      if (!lifted) return {};  // nothing in force had that number
      return std::string("lifted ban #").append(std::to_string(r.lift_id)).append("\n");
    }
  }
  // Every case above returns, so only a value outside the enum gets here.
  return out;
}

int run_moderate(const std::vector<std::string>& args) {
  // Looked for before parsing, which would refuse a call that names no command.
  if (asks_for_help(args)) {
    std::cout << moderate_help();
    return 0;
  }
  auto request = parse_moderate_args(args, process_env);
  if (!request) {
    std::cerr << "kelto-backend: " << request.error().message << "\n";
    return 2;
  }
  ::umask(077);
  try {
    std::unique_ptr<db::Storage> db;
    // A file must already be there: a mistyped path is reported rather than becoming a fresh,
    // empty database. A PostgreSQL URL is no path and skips that test.
    if (is_postgres_url(request->database))
      db = std::make_unique<db::PostgresStorage>(request->database, 1);
    else if (!std::filesystem::is_regular_file(request->database))
      throw std::runtime_error("no data file at " + request->database);
    else
      db = std::make_unique<db::SqliteStorage>(request->database, Settings{}.db_busy_timeout_ms, true);
    std::string out = run_moderation(*request, *db, unix_seconds_now());
    // Only a lift that matched no ban in force returns an empty text, which is why lift_id can be
    // named here.
    if (out.empty()) {
      std::cerr << "kelto-backend: no ban in force has the number " << request->lift_id << "\n";
      return 1;
    }
    std::cout << out;
  } catch (const std::exception& e) {
    std::cerr << "kelto-backend: moderate failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelto
