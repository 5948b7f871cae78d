/*
 * Copies the data file into a folder under time-stamped names and, at start, swaps an unusable
 * data file for the newest copy that passes its check. Both paths lean on the names: compact()
 * makes a stamp whose text order is its time order, copies() sorts by it, and time_of() turns it
 * back into ISO 8601 for the report. New files are built under a temporary name and renamed when
 * complete, so copies() lists no half-written backup.
 */
#include "data_backups.hpp"

#include "db/sqlite.hpp"
#include "wall_clock.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

namespace kd {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "kelto-";
constexpr std::string_view kSuffix = ".db";

// "2027-01-03T12:34:56Z" as "20270103T123456Z": a name that sorts by time.
std::string compact(const std::string& iso) {
  std::string out;
  std::copy_if(iso.begin(), iso.end(), std::back_inserter(out), [](char c) { return c != '-' && c != ':'; });
  return out;
}

// The time of a copy named kelto-20270103T123456Z.db, in ISO 8601.
std::string time_of(const std::string& name) {
  // The name must carry both prefix and suffix, as those from copies() do; otherwise the length
  // would wrap below zero.
  const std::string t = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // A stamp of another length, such as "old" from kelto-old.db, is returned as it stands.
  if (t.size() != 16) return t;
  return t.substr(0, 4) + '-' + t.substr(4, 2) + '-' + t.substr(6, 2) + 'T' + t.substr(9, 2) + ':' + t.substr(11, 2) +
         ':' + t.substr(13, 2) + 'Z';
}

// The copies in `backups`, newest first.
std::vector<fs::path> copies(const fs::path& backups) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(backups, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && name.starts_with(kPrefix) && name.ends_with(kSuffix))
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return found;
}

fs::path with_suffix(fs::path file, std::string_view suffix) { return file += suffix; }

constexpr std::string_view kCompanions[] = {"-wal", "-shm"};

}  // namespace

void tighten(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return;
  const auto wider = fs::perms::group_all | fs::perms::others_all;
  // Only group and other bits go: 0644 becomes 0600, 0755 becomes 0700.
  if ((status.permissions() & wider) != fs::perms::none) fs::permissions(path, wider, fs::perm_options::remove, ec);
}

DataRecovery recover_data_file(const fs::path& file, const fs::path& backups, std::int64_t now) {
  tighten(file.parent_path());
  tighten(file);
  for (auto companion : kCompanions) tighten(with_suffix(file, companion));
  tighten(with_suffix(file, ".secret"));
  tighten(backups);
  for (const auto& copy : copies(backups)) tighten(copy);

  DataRecovery out;
  const kelto::db::DataFileCheck found = kelto::db::check_data_file(file);
  if (found.usable()) return out;
  out.recovered = true;
  out.why = found.detail;
  // Kept under a name of its own with the log it had, for whoever wants to look into it.
  const std::string stamp = compact(kelto::iso_time(now));
  out.kept = file.parent_path() / ("kelto-damaged-" + stamp + ".db");
  fs::rename(file, out.kept);
  // The log must move too: left behind, it would sit beside the restored file, to which it does
  // not belong.
  for (auto companion : kCompanions) {
    std::error_code ec;
    if (fs::exists(with_suffix(file, companion), ec))
      fs::rename(with_suffix(file, companion), with_suffix(out.kept, companion));
  }
  for (const auto& copy : copies(backups)) {
    if (kelto::db::check_data_file(copy).state != kelto::db::DataFileCheck::good) continue;
    const fs::path temp = with_suffix(file, ".restoring");
    // Overwriting lets a .restoring file left by an interrupted start be replaced.
    fs::copy_file(copy, temp, fs::copy_options::overwrite_existing);
    tighten(temp);
    fs::rename(temp, file);
    out.restored_from = time_of(copy.filename().string());
    break;
  }
  return out;
}

void back_up(kelto::db::SqliteStorage& store, const fs::path& backups, std::int64_t now) {
  if (!fs::exists(backups)) {
    fs::create_directories(backups);
    fs::permissions(backups, fs::perms::owner_all, fs::perm_options::replace);
  }
  const fs::path name = backups / (std::string(kPrefix) + compact(kelto::iso_time(now)) + std::string(kSuffix));
  const fs::path temp = with_suffix(name, ".part");
  std::error_code ec;
  fs::remove(temp, ec);
  try {
    store.copy_to(temp);
    tighten(temp);
    fs::rename(temp, name);
  } catch (...) {
    // Older copies are untouched on failure, because pruning comes only after the rename.
    fs::remove(temp, ec);
    throw;
  }
  const auto kept = copies(backups);
  // The list is newest first, so with eight copies only index 7, the oldest, is removed.
  for (std::size_t i = kKeptBackups; i < kept.size(); ++i) fs::remove(kept[i], ec);
}

}  // namespace kd
