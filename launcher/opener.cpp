// Which browser command opens the room page, per system.
#include "opener.hpp"

#include <array>
#include <string_view>

namespace kd {
namespace {

struct Candidate {
  const char* variable;
  const char* suffix;
};

// Chrome (machine-wide, 32-bit, per user) before Edge; the order decides when both exist.
constexpr std::array<Candidate, 5> kWindowsCandidates{{
    {"ProgramFiles", "\\Google\\Chrome\\Application\\chrome.exe"},
    {"ProgramFiles(x86)", "\\Google\\Chrome\\Application\\chrome.exe"},
    {"LOCALAPPDATA", "\\Google\\Chrome\\Application\\chrome.exe"},
    {"ProgramFiles(x86)", "\\Microsoft\\Edge\\Application\\msedge.exe"},
    {"ProgramFiles", "\\Microsoft\\Edge\\Application\\msedge.exe"},
}};

constexpr std::array<const char*, 3> kUnixBrowsers{"chromium", "google-chrome", "microsoft-edge"};

std::vector<std::string> app_window_args(const std::string& url) { return {"--app=" + url, "--new-window"}; }

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = text.find_first_of(separators);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// $BROWSER: a colon-separated list of commands, of which the first is used; "%s" in it
// stands for the URL, which is appended when there is none.
std::optional<Command> browser_variable_command(std::string_view value, const std::string& url) {
  std::vector<std::string> words;
  for (std::string_view word : split(split(value, ":").front(), " \t")) {
    if (!word.empty()) words.emplace_back(word);
  }
  if (words.empty()) return std::nullopt;
  bool placed = false;
  for (std::string& word : words) {
    for (auto at = word.find("%s"); at != std::string::npos; at = word.find("%s", at + url.size())) {
      word.replace(at, 2, url);
      placed = true;
    }
  }
  if (!placed) words.push_back(url);
  Command command{words.front(), {words.begin() + 1, words.end()}};
  return command;
}

}  // namespace

Command windows_open_command(const Platform& platform, const std::string& url) {
  std::array<std::string, kWindowsCandidates.size()> paths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    paths[i] = platform.environment(kWindowsCandidates[i].variable).value_or("") + kWindowsCandidates[i].suffix;
  }
  for (const std::string& path : paths) {
    if (platform.path_exists(path)) return {path, app_window_args(url)};
  }
  return {"cmd", {"/c", "start", "", url}};
}

Command unix_open_command(const Platform& platform, const std::string& url) {
  if (const auto browser = platform.environment("BROWSER")) {
    if (auto command = browser_variable_command(*browser, url)) return *command;
  }
  const std::string search_path = platform.environment("PATH").value_or("");
  for (const char* name : kUnixBrowsers) {
    for (std::string_view directory : split(search_path, ":")) {
      const std::string path = (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
      if (platform.path_exists(path)) return {path, app_window_args(url)};
    }
  }
  return {"xdg-open", {url}};
}

void open_app(Platform& platform, const std::string& url) {
  try {
#ifdef _WIN32
    platform.start_process(windows_open_command(platform, url));
#else
    platform.start_process(unix_open_command(platform, url));
#endif
  } catch (...) {
    // Opening the browser is a convenience; the site is served either way.
  }
}

}  // namespace kd
