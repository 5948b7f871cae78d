// The launcher's own routes, under kLauncherPath, for the page it serves: the rooms on the
// network, and turning sharing on and off. They answer only that page: a POST from its origin
// that carries this run's token, which the page finds in its own bytes. Another page open in
// the browser can neither read the token nor send the header without the launcher's consent
// (a preflight it refuses), so it cannot open the player's computer to the network.
//
//   POST /_kd/lan/rooms              {"can_share":…,"sharing":…,"rooms":[{"host","players","room","url"}…]}
//   POST /_kd/lan/share?room=<id>    starts sharing (or names the room shared); the same answer
//   POST /_kd/lan/stop               stops sharing; the same answer
//   POST /_kd/lan/remove?account=<id> removes a guest of the shared room for good (banned from
//                                    this computer's backend); the same answer, 404 for no guest
#pragma once

#include "lan_sharing.hpp"
#include "site_handler.hpp"

#include <string>
#include <string_view>

namespace kd {

inline constexpr std::string_view kLauncherPageOrigin = "http://localhost:8000";

// 32 random hexadecimal digits, new each run.
std::string new_launcher_token();

// A POST from the launcher's page origin with `token` in X-Kelto-Token (compared in constant time).
bool is_from_launcher_page(const Request& request, std::string_view token);

LauncherRoutes lan_routes(LanSharing& sharing, std::string token);

}  // namespace kd
