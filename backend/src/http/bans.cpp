/*
 * Answers ban lookups from an in-memory copy of the bans, so no request has to read the store for
 * them. replace() builds a new list and swaps it in whole, while find() reads under a shared lock
 * and returns a copy that outlives the next swap. Expiry is judged at lookup, against the time the
 * caller passes.
 */
#include "http/bans.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <mutex>

#include "wall_clock.hpp"

namespace kelto {

std::optional<db::Ban> BanList::find(std::string_view uid, std::string_view address, std::int64_t now) const {
  std::shared_lock lock(mutex_);
  if (!uid.empty()) {
    for (const db::Ban& b : accounts_)
      if (b.target == uid && b.in_force(now)) return b;
  }
  if (addresses_.empty() || address.empty()) return std::nullopt;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  for (const AddressBan& b : addresses_)
    if (b.range.contains(a) && b.ban.in_force(now)) return b.ban;
  return std::nullopt;
}

void BanList::replace(const std::vector<db::Ban>& bans) {
  std::vector<db::Ban> accounts;
  std::vector<AddressBan> addresses;
  for (const db::Ban& b : bans) {
    if (b.kind == db::Ban::Kind::account) {
      accounts.push_back(b);
      continue;
    }
    std::vector<AddressRange> range;
    if (parse_address_ranges(b.target, range).empty() && range.size() == 1) addresses.push_back({range[0], b});
  }
  // Parsing is finished before the lock is taken, so lookups wait only for the two moves.
  std::unique_lock lock(mutex_);
  accounts_ = std::move(accounts);
  addresses_ = std::move(addresses);
}

std::string check_ban_address(std::string_view text) {
  std::vector<AddressRange> range;
  if (text.find(',') != std::string_view::npos) return "one address or range at a time";
  if (auto why = parse_address_ranges(text, range); !why.empty()) return why;
  if (range.size() != 1) return "an address or range is needed";
  return {};
}

std::string banned_message(const db::Ban& ban) {
  if (!ban.until) return "You are banned from this server for good.";
  std::string at = iso_time(*ban.until);  // 2027-01-03T14:00:00Z
  // In the example above, the first 10 characters are the date and the 5 from index 11 are 14:00.
  return "You are banned from this server until " + at.substr(0, 10) + " " + at.substr(11, 5) + " UTC.";
}

ApiError banned_error(const db::Ban& ban) { return ApiError{403, "banned", banned_message(ban), {}, {}}; }

}  // namespace kelto
