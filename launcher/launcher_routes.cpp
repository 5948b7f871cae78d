#include "launcher_routes.hpp"

#include "random_hex.hpp"
#include "request_path.hpp"

#include <algorithm>

namespace kd {
namespace {

constexpr std::size_t kMaxRoomChars = 32;

Reply made_reply(unsigned status, std::string_view type, std::string body) {
  Reply reply;
  reply.status = status;
  reply.fields = "Cache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nContent-Type: " + std::string(type) + "\r\nX-Content-Type-Options: nosniff\r\n";
  reply.body.push_back(reply.part_heads.emplace_back(std::move(body)));
  return reply;
}

Reply json_reply(unsigned status, std::string json) { return made_reply(status, "application/json", std::move(json)); }

Reply text_reply(unsigned status, std::string text) {
  return made_reply(status, "text/plain; charset=utf-8", std::move(text));
}

// Host names and rooms hold only characters that need no escaping in JSON (the announcement
// reader refuses the others), and the URL is built from an address and a port.
std::string state_json(const LanSharing& sharing) {
  std::string json = std::string("{\"can_share\":") + (sharing.can_share() ? "true" : "false") +
                     ",\"sharing\":" + (sharing.sharing() ? "true" : "false") + ",\"rooms\":[";
  bool first = true;
  for (const LanRoom& room : sharing.rooms()) {
    json += std::string(first ? "" : ",") + "{\"host\":\"" + room.host +
            "\",\"players\":" + std::to_string(room.players) + ",\"room\":\"" + room.room + "\",\"url\":\"" + room.url +
            "\"}";
    first = false;
  }
  return json + "]}";
}

// The query's "room=<id>": a-z, 0-9 and '-', at most 32; nullopt for anything else.
std::optional<std::string> room_of(const std::string& query) {
  if (query.empty()) return std::string();
  if (!query.starts_with("room=")) return std::nullopt;
  std::string room = query.substr(5);
  const bool ok = room.size() <= kMaxRoomChars && std::all_of(room.begin(), room.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                  });
  return ok ? std::optional(room) : std::nullopt;
}

// An account id as the backend writes it: hexadecimal digits and dashes.
std::optional<std::string> account_of(const std::string& query) {
  if (!query.starts_with("account=")) return std::nullopt;
  std::string account = query.substr(8);
  const bool ok = !account.empty() && account.size() <= 64 && std::all_of(account.begin(), account.end(), [](char c) {
    return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == '-';
  });
  return ok ? std::optional(account) : std::nullopt;
}

}  // namespace

std::string new_launcher_token() { return random_hex(32); }

bool is_from_launcher_page(const Request& request, std::string_view token) {
  if (request.method != "POST" || request.origin != kLauncherPageOrigin || token.empty() ||
      request.launcher_token.size() != token.size()) {
    return false;
  }
  // Every byte is compared whatever the first difference, so timing tells nothing of the token.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(request.launcher_token[i] ^ token[i]);
  }
  return difference == 0;
}

LauncherRoutes lan_routes(LanSharing& sharing, std::string token) {
  return [&sharing, token = std::move(token)](const Request& request) {
    // A preflight gets no CORS answer, so no other origin may send the token header.
    if (request.method != "POST") return text_reply(405, "405 method not allowed\n");
    if (!is_from_launcher_page(request, token)) return text_reply(403, "403 forbidden\n");
    const auto target = parse_target(request.target);
    if (!target) return SiteHandler::bad_request();
    if (target->path == "/_kd/lan/rooms") return json_reply(200, state_json(sharing));
    if (target->path == "/_kd/lan/share") {
      const auto room = room_of(target->query);
      if (!room) return SiteHandler::bad_request();
      const bool shared = sharing.share(*room);
      return json_reply(shared ? 200 : 409, state_json(sharing));
    }
    if (target->path == "/_kd/lan/stop") {
      sharing.stop_sharing();
      return json_reply(200, state_json(sharing));
    }
    if (target->path == "/_kd/lan/remove") {
      const auto account = account_of(target->query);
      if (!account) return SiteHandler::bad_request();
      const bool removed = sharing.remove_guest(*account);
      return json_reply(removed ? 200 : 404, state_json(sharing));
    }
    return text_reply(404, "404 page not found\n");
  };
}

}  // namespace kd
