// Settings from flags and environment: defaults, precedence, and refusals.
#include <gtest/gtest.h>

#include <map>

#include "config.hpp"

namespace kelto {
namespace {

std::map<std::string, std::string> g_env;
std::optional<std::string> fake_env(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

ParsedSettings parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  g_env = std::move(env);
  return parse_settings(args, fake_env);
}

TEST(Settings, DefaultsMatchTheRoomPage) {
  auto p = parse({});
  ASSERT_TRUE(p.settings);
  EXPECT_EQ(p.settings->listen_address, "127.0.0.1");
  EXPECT_EQ(p.settings->port, 54321);
  EXPECT_EQ(p.settings->database, "var/kelto.db");
  EXPECT_EQ(p.settings->publishable_key, "sb_publishable_keltodovi_local_default_key0001");
  EXPECT_EQ(p.settings->publishable_key.size(), 46u);
  EXPECT_EQ(p.settings->token_lifetime_s, 3600);
  EXPECT_EQ(p.settings->signup_per_hour, 30);
  EXPECT_EQ(p.settings->signup_burst, 30);
  EXPECT_TRUE(p.settings->token_secret.empty());
}

TEST(Settings, FlagsWinOverEnvironment) {
  auto p = parse({"--port", "6000", "--data-file=/tmp/x.db"}, {{"KELTO_PORT", "7000"}, {"KELTO_TOKEN_LIFETIME", "60"}});
  ASSERT_TRUE(p.settings) << p.error;
  EXPECT_EQ(p.settings->port, 6000);
  EXPECT_EQ(p.settings->database, "/tmp/x.db");
  EXPECT_EQ(p.settings->token_lifetime_s, 60);
}

TEST(Settings, DatabaseIsAFileOrAPostgresUrlAndItsLogLineHidesCredentials) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool postgres;
    const char* logged;
  } cases[] = {
      {{"--database", "/srv/kelto.db"}, {}, false, "data file /srv/kelto.db"},
      {{}, {{"KELTO_DATA_FILE", "old.db"}}, false, "data file old.db"},
      {{"--database", "postgres://kelto:hunter2@db.example:5432/kelto?sslmode=require&password=x"},
       {},
       true,
       "PostgreSQL db.example:5432/kelto"},
      {{}, {{"KELTO_DATABASE", "postgresql://db.example/kelto"}}, true, "PostgreSQL db.example/kelto"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args, c.env);
    ASSERT_TRUE(p.settings) << p.error;
    EXPECT_EQ(is_postgres_url(p.settings->database), c.postgres) << c.logged;
    EXPECT_EQ(describe_database(p.settings->database), c.logged);
  }
}

TEST(Settings, RefusesBadValuesWithTheirName) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* mentions;
  } cases[] = {
      {{"--port", "70000"}, {}, "--port"},
      {{"--port"}, {}, "--port"},
      {{"--token-lifetime", "0"}, {}, "--token-lifetime"},
      {{"--token-secret", "short"}, {}, "--token-secret"},
      {{"--frobnicate", "1"}, {}, "--frobnicate"},
      {{}, {{"KELTO_SIGNUP_BURST", "lots"}}, "KELTO_SIGNUP_BURST"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args, c.env);
    EXPECT_FALSE(p.settings) << c.mentions;
    EXPECT_NE(p.error.find(c.mentions), std::string::npos) << p.error;
  }
}

TEST(Settings, HelpListsEveryFlagWithItsVariable) {
  EXPECT_TRUE(parse({"--help"}).help);
  std::string help = settings_help();
  for (const char* s : {"--listen", "KELTO_LISTEN", "--port", "--database", "KELTO_DATABASE", "--data-file",
                        "--db-connections", "--publishable-key", "--token-secret", "KELTO_TOKEN_SECRET",
                        "--token-lifetime", "--signup-rate-limit", "--signup-burst"})
    EXPECT_NE(help.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace kelto
