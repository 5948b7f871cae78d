// The launcher's command line: no arguments, "--lan" (share the room on the local network from
// the start), or another backend for the room page ("--server URL", "--key KEY"), and the room
// page rewritten to use it.
#pragma once

#include "page_constant.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kd {

struct LaunchOptions {
  std::optional<std::string> server;  // the page's SB_URL
  std::optional<std::string> key;     // the page's SB_KEY
  bool lan = false;
};

// An https:// address, or http:// to a host that may_use_plain_http() allows; its
// characters are those a host, a port and a plain path need, so the address can stand
// in the page's script as it is.
bool is_backend_address(std::string_view url);

// "sb_publishable_" and 31 letters, digits or underscores.
bool is_publishable_key(std::string_view key);

// The options, or the message that refuses them.
std::variant<LaunchOptions, std::string> parse_launch_arguments(std::span<const std::string_view> args);

// `page` with the literals of its `const SB_URL = '…';` and `const SB_KEY = '…';` replaced
// by the options that are set; nullopt when the page lacks one of those constants.
std::optional<std::string> point_page_at_backend(std::string_view page, const LaunchOptions& options);

}  // namespace kd
