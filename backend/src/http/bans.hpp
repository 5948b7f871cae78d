// The operator's bans in force, as every way in checks them: sign-up, refresh, the table and
// procedure routes, the broadcast fallback and the rooms. The list is the store's, read again
// every few seconds (Backend), so a ban given on any node, or by `kelto-backend moderate`
// beside a running server, takes effect everywhere within that time.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.hpp"
#include "db/storage.hpp"
#include "http/client_address.hpp"

namespace kelto {

class BanList {
 public:
  // The ban in force at `now` on the account `uid` ("" for nobody) or on `address`.
  std::optional<db::Ban> find(std::string_view uid, std::string_view address, std::int64_t now) const;
  // Takes the store's bans; those whose address target does not parse are left out.
  void replace(const std::vector<db::Ban>& bans);

 private:
  struct AddressBan {
    AddressRange range;
    db::Ban ban;
  };
  mutable std::shared_mutex mutex_;
  std::vector<db::Ban> accounts_;
  std::vector<AddressBan> addresses_;
};

// "" when `text` is an address or a range (203.0.113.7, 10.0.0.0/8, 2001:db8::/48), else why not.
std::string check_ban_address(std::string_view text);

// What a banned caller is told: "You are banned from this server until <UTC time>." (or "for
// good."), as a 403 with the code "banned".
std::string banned_message(const db::Ban& ban);
ApiError banned_error(const db::Ban& ban);

}  // namespace kelto
