// The settings parser over arbitrary command lines and environments: the input is split at
// NUL bytes into arguments, and "KELTO_*=value" arguments after a lone "--env" become the
// environment. Refusals are fine; crashes and accepted nonsense (no port, no threads) are not.
#include "config.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::map<std::string, std::string> g_env;

std::optional<std::string> fuzz_env(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  g_env.clear();
  bool in_env = false;
  while (!text.empty()) {
    const std::size_t nul = text.find('\0');
    std::string_view item = text.substr(0, nul);
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
    if (item == "--env") {
      in_env = true;
    } else if (in_env) {
      const std::size_t eq = item.find('=');
      if (eq != std::string_view::npos) g_env[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    } else {
      args.emplace_back(item);
    }
  }
  (void)kelto::asks_for_help(args);
  if (auto settings = kelto::parse_settings(args, fuzz_env)) {
    if (settings->threads == 0) __builtin_trap();
  }
  return 0;
}
