// Opens the room page in an app window of a Chromium-based browser, or else with the
// system's default handler for URLs. Both systems' rules are plain functions over the
// Platform so each is testable on any host; open_app applies the host's rule.
#pragma once

#include "platform.hpp"

#include <optional>
#include <string>

namespace kd {

// Windows: the first of the five Chrome/Edge paths that exists, with "--app=<url>" and
// "--new-window"; with none, the command interpreter's start verb.
Command windows_open_command(const Platform& platform, const std::string& url);

// Elsewhere: $BROWSER when set; else chromium, google-chrome or microsoft-edge found on
// PATH with the same two arguments as on Windows; else xdg-open.
Command unix_open_command(const Platform& platform, const std::string& url);

// Starts at most one process for `url`; every error is swallowed.
void open_app(Platform& platform, const std::string& url);

}  // namespace kd
