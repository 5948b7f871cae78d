// The player's data folder for tables of environments.
#include "data_folder.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kd {
namespace {

// A platform that answers from a table alone, so the real environment of the machine running the
// tests cannot change a result.
class EnvironmentOnly final : public Platform {
 public:
  explicit EnvironmentOnly(std::map<std::string, std::string> variables) : variables_(std::move(variables)) {}
  std::optional<std::string> environment(const std::string& name) const override {
    const auto it = variables_.find(name);
    // An absent name gives nullopt and a name stored as "" gives an empty string; the cases below
    // need that difference for XDG_DATA_HOME.
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  bool path_exists(const std::string&) const override { return false; }
  void start_process(const Command&) override {}

 private:
  std::map<std::string, std::string> variables_;
};

// An XDG_DATA_HOME that is not an absolute path counts as unset and HOME decides; when HOME is
// relative or missing too, no folder is expected.
TEST(DataFolder, FollowsXdgDataHomeThenHome) {
  const struct {
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {{{"XDG_DATA_HOME", "/srv/ana/data"}, {"HOME", "/home/ana"}}, "/srv/ana/data/kelto-dovi"},
      {{{"HOME", "/home/ana"}}, "/home/ana/.local/share/kelto-dovi"},
      // Relative or empty settings would put the data wherever the launcher was started.
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ana"}}, "/home/ana/.local/share/kelto-dovi"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ana"}}, "/home/ana/.local/share/kelto-dovi"},
      {{{"HOME", "ana"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_folder(EnvironmentOnly(c.env)), c.folder) << (c.folder ? c.folder->string() : "none");
  }
}

}  // namespace
}  // namespace kd
