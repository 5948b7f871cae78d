// Request log: one line per request on standard error with method, path (never the query,
// which may carry the key), status and duration. Tokens, keys and secrets never go here.
#pragma once

#include <chrono>
#include <string_view>

namespace kelto {

void log_request(std::string_view method, std::string_view target, unsigned status,
                 std::chrono::steady_clock::duration took);
void log_line(std::string_view text);
// On by default; a program that carries the backend and logs no requests of its own turns it off.
void log_requests(bool on);

}  // namespace kelto
