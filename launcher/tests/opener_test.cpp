// The opener's choice of browser command for tables of environments, through a platform
// that records what is read, queried and started instead of touching the system.
#include "opener.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>

namespace kd {
namespace {

// Feeds made-up environments and file lists to the functions that choose a browser command, and
// compares the chosen Command with the expected one. RecordingPlatform stands between them and the
// system: it answers lookups from its two tables and notes lookups and started commands in two
// separate lists. The Windows and Unix choosers are called directly, so both sets of rows run on
// either host, while open_app is tested for the host's own rule.
const std::string kUrl = "http://localhost:8000/radidezez-prototype.html";
// The leading backslash lets this be appended straight to a directory, and it is also what remains
// when the variable is unset.
const std::string kChrome = "\\Google\\Chrome\\Application\\chrome.exe";
const std::string kEdge = "\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kProgramFiles = "C:\\Program Files";
const std::string kProgramFilesX86 = "C:\\Program Files (x86)";
const std::string kLocalAppData = "C:\\Users\\ana\\AppData\\Local";

// Answers from fixed tables, so a result depends on nothing installed on the machine running the
// test.
class RecordingPlatform final : public Platform {
 public:
  RecordingPlatform(std::map<std::string, std::string> variables, std::set<std::string> paths)
      : variables_(std::move(variables)), paths_(std::move(paths)) {}

  // An unset variable gives nullopt and a variable set to nothing gives an empty string; the Unix
  // rows need the two kept apart.
  std::optional<std::string> environment(const std::string& name) const override {
    calls.push_back("env " + name);
    const auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  bool path_exists(const std::string& path) const override {
    calls.push_back("stat " + path);
    return paths_.count(path) != 0;
  }
  // Nothing is launched. The command is kept apart from calls, so the lookup order can be compared
  // without it.
  void start_process(const Command& command) override { started.push_back(command); }

  // Mutable because the lookups are const members and still have to record themselves.
  mutable std::vector<std::string> calls;
  std::vector<Command> started;

 private:
  std::map<std::string, std::string> variables_;
  std::set<std::string> paths_;
};

const std::map<std::string, std::string> kAllWindowsVariables{
    {"ProgramFiles", kProgramFiles}, {"ProgramFiles(x86)", kProgramFilesX86}, {"LOCALAPPDATA", kLocalAppData}};

// The URL is joined to "--app=" as one argument; passed separately it would no longer equal what
// the rows expect.
Command app_window(const std::string& path) { return {path, {"--app=" + kUrl, "--new-window"}}; }

struct OpenCase {
  const char* behaviour;
  std::map<std::string, std::string> variables;
  std::set<std::string> existing;
  Command expected;
};

// Names the case in test output instead of dumping the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.behaviour; }

class WindowsOpener : public testing::TestWithParam<OpenCase> {};

TEST_P(WindowsOpener, StartsTheFirstExistingCandidateOrTheStartVerb) {
  const RecordingPlatform platform(GetParam().variables, GetParam().existing);
  EXPECT_EQ(windows_open_command(platform, kUrl), GetParam().expected);
}

// The order under test is Chrome in ProgramFiles, ProgramFiles(x86) and LOCALAPPDATA, then Edge in
// ProgramFiles(x86) before ProgramFiles. In ChromeWinsOverEdge the last Chrome place still beats
// both Edge places. An unset variable does not drop its candidate: the suffix alone is looked up.
INSTANTIATE_TEST_SUITE_P(
    Environments, WindowsOpener,
    testing::Values(
        OpenCase{
            "ChromeMachineWide", kAllWindowsVariables, {kProgramFiles + kChrome}, app_window(kProgramFiles + kChrome)},
        OpenCase{
            "Chrome32Bit", kAllWindowsVariables, {kProgramFilesX86 + kChrome}, app_window(kProgramFilesX86 + kChrome)},
        OpenCase{"ChromePerUser", kAllWindowsVariables, {kLocalAppData + kChrome}, app_window(kLocalAppData + kChrome)},
        OpenCase{"ChromeWinsOverEdge",
                 kAllWindowsVariables,
                 {kProgramFilesX86 + kEdge, kProgramFiles + kEdge, kLocalAppData + kChrome},
                 app_window(kLocalAppData + kChrome)},
        OpenCase{"Edge32BitBeforeEdge64Bit",
                 kAllWindowsVariables,
                 {kProgramFiles + kEdge, kProgramFilesX86 + kEdge},
                 app_window(kProgramFilesX86 + kEdge)},
        OpenCase{"Edge64Bit", kAllWindowsVariables, {kProgramFiles + kEdge}, app_window(kProgramFiles + kEdge)},
        OpenCase{"UnsetVariableGivesTheBareSuffix",
                 {{"ProgramFiles", kProgramFiles}, {"LOCALAPPDATA", kLocalAppData}},
                 {kEdge},
                 app_window(kEdge)},
        OpenCase{"NoCandidateUsesTheStartVerb",
                 kAllWindowsVariables,
                 {"C:\\Windows\\notepad.exe"},
                 Command{"cmd", {"/c", "start", "", kUrl}}},
        OpenCase{"NoVariablesNoCandidate", {}, {}, Command{"cmd", {"/c", "start", "", kUrl}}}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(WindowsOpener, ReadsAllFiveVariablesBeforeQueryingAnyPath) {
  const RecordingPlatform platform({{"ProgramFiles", kProgramFiles}, {"LOCALAPPDATA", kLocalAppData}}, {});
  windows_open_command(platform, kUrl);
  // No path exists here, so the search visits all five candidates. Two variables are read twice
  // because Chrome and Edge each build their own paths, and caching them would change this list.
  // ProgramFiles(x86) is unset, hence the two bare suffixes among the lookups.
  const std::vector<std::string> expected{
      "env ProgramFiles", "env ProgramFiles(x86)",           "env LOCALAPPDATA", "env ProgramFiles(x86)",
      "env ProgramFiles", "stat " + kProgramFiles + kChrome, "stat " + kChrome,  "stat " + kLocalAppData + kChrome,
      "stat " + kEdge,    "stat " + kProgramFiles + kEdge,
  };
  EXPECT_EQ(platform.calls, expected);
}

class UnixOpener : public testing::TestWithParam<OpenCase> {};

TEST_P(UnixOpener, PrefersBrowserVariableThenAppWindowBrowsersThenXdgOpen) {
  const RecordingPlatform platform(GetParam().variables, GetParam().existing);
  EXPECT_EQ(unix_open_command(platform, kUrl), GetParam().expected);
}

// A non-empty BROWSER wins even with chromium on PATH. Its value is cut at the colon and split at
// spaces, and "%s" is replaced by the URL; without a placeholder the URL is added as the argument.
// After that the browser's rank outweighs the directory's: chromium in /usr/bin beats
// google-chrome in /opt/bin, although /opt/bin comes first in PATH.
INSTANTIATE_TEST_SUITE_P(
    Environments, UnixOpener,
    testing::Values(
        OpenCase{"BrowserVariableGetsTheUrl",
                 {{"BROWSER", "firefox"}, {"PATH", "/usr/bin"}},
                 {"/usr/bin/chromium"},
                 Command{"firefox", {kUrl}}},
        OpenCase{"BrowserVariablePlaceholder",
                 {{"BROWSER", "firefox --private-window %s:lynx"}},
                 {},
                 Command{"firefox", {"--private-window", kUrl}}},
        OpenCase{"EmptyBrowserVariableIsIgnored",
                 {{"BROWSER", ""}, {"PATH", "/usr/bin"}},
                 {"/usr/bin/chromium"},
                 app_window("/usr/bin/chromium")},
        OpenCase{
            "ChromiumOnPath", {{"PATH", "/opt/bin:/usr/bin"}}, {"/usr/bin/chromium"}, app_window("/usr/bin/chromium")},
        OpenCase{"ChromiumBeforeChromeWhateverThePathOrder",
                 {{"PATH", "/opt/bin:/usr/bin"}},
                 {"/opt/bin/google-chrome", "/usr/bin/chromium"},
                 app_window("/usr/bin/chromium")},
        OpenCase{
            "GoogleChrome", {{"PATH", "/usr/bin"}}, {"/usr/bin/google-chrome"}, app_window("/usr/bin/google-chrome")},
        OpenCase{"MicrosoftEdge",
                 {{"PATH", "/usr/bin"}},
                 {"/usr/bin/microsoft-edge"},
                 app_window("/usr/bin/microsoft-edge")},
        OpenCase{"NoBrowserUsesXdgOpen", {{"PATH", "/usr/bin"}}, {}, Command{"xdg-open", {kUrl}}},
        OpenCase{"NoPathUsesXdgOpen", {}, {}, Command{"xdg-open", {kUrl}}}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(OpenApp, StartsExactlyOneProcessForTheHostRule) {
  // Both a BROWSER value and an installed chromium are offered, so the Unix branch also shows
  // which one wins. On Windows none of the program directories is set and no candidate exists,
  // which leaves the start verb.
  RecordingPlatform platform({{"PATH", "/usr/bin"}, {"BROWSER", "stub-browser"}}, {"/usr/bin/chromium"});
  open_app(platform, kUrl);
  // Stops the test on an empty list, since front() below would then be undefined.
  ASSERT_EQ(platform.started.size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(platform.started.front().program, "cmd");
#else
  EXPECT_EQ(platform.started.front(), (Command{"stub-browser", {kUrl}}));
#endif
}

}  // namespace
}  // namespace kd
