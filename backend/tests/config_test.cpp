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

Result<Settings> parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  g_env = std::move(env);
  return parse_settings(args, fake_env);
}

TEST(Settings, DefaultsMatchTheRoomPage) {
  auto p = parse({});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->listen_address, "127.0.0.1");
  EXPECT_EQ(p->port, 54321);
  EXPECT_EQ(p->database, "var/kelto.db");
  EXPECT_EQ(p->publishable_key, "sb_publishable_keltodovi_local_default_key0001");
  EXPECT_EQ(p->publishable_key.size(), 46u);
  EXPECT_EQ(p->token_lifetime_s, 3600);
  EXPECT_EQ(p->signup_per_hour, 30);
  EXPECT_EQ(p->signup_burst, 30);
  EXPECT_TRUE(p->token_secret.empty());
}

TEST(Settings, FlagsWinOverEnvironment) {
  auto p = parse({"--port", "6000", "--data-file=/tmp/x.db"}, {{"KELTO_PORT", "7000"}, {"KELTO_TOKEN_LIFETIME", "60"}});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->port, 6000);
  EXPECT_EQ(p->database, "/tmp/x.db");
  EXPECT_EQ(p->token_lifetime_s, 60);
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
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(is_postgres_url(p->database), c.postgres) << c.logged;
    EXPECT_EQ(describe_database(p->database), c.logged);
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
      {{"--tls-key", "k.pem"}, {}, "--tls-cert and --tls-key go together"},
      {{}, {{"KELTO_TLS_CERT", "c.pem"}}, "--tls-cert and --tls-key go together"},
      {{"--trusted-proxies", "10.0.0.1/40"}, {}, "--trusted-proxies"},
      {{"--allowed-origins", "ftp://files.example"}, {}, "--allowed-origins"},
      {{"--allowed-origins", "https://play.example/"}, {}, "got 'https://play.example/'"},
      {{"--allowed-origins", "play.example"}, {}, "--allowed-origins"},
      {{"--allowed-origins", "https://user@play.example"}, {}, "--allowed-origins"},
      {{"--allowed-origins", "https://play.example:99999"}, {}, "--allowed-origins"},
      {{"--allowed-origins", "https://a.example,,https://b.example"}, {}, "got ''"},
      {{"--allowed-origins", ""}, {}, "--allowed-origins"},
      {{"--allowed-hosts", "play.example.org/"}, {}, "got 'play.example.org/'"},
      {{"--allowed-hosts", "user@play.example.org"}, {}, "--allowed-hosts"},
      {{"--allowed-hosts", "localhost:99999"}, {}, "--allowed-hosts"},
      {{"--allowed-hosts", "localhost,,127.0.0.1"}, {}, "got ''"},
      {{"--http-connections-per-address", "0"}, {}, "--http-connections-per-address"},
      {{}, {{"KELTO_ALLOWED_ORIGINS", "*, https://a.example"}}, "'*' cannot be combined"},
      {{"--turn-urls", "http://turn.example:3478"}, {}, "got 'http://turn.example:3478'"},
      {{"--turn-urls", "turn:a.example:3478,turn:b example"}, {}, "got 'turn:b example'"},
      {{"--turn-urls", "turn:a.example:3478,"}, {}, "got ''"},
      {{"--turn-secret", "short"}, {}, "--turn-secret"},
      {{"--turn-ttl", "0"}, {}, "--turn-ttl"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args, c.env);
    ASSERT_FALSE(p) << c.mentions;
    EXPECT_NE(p.error().message.find(c.mentions), std::string::npos) << p.error().message;
  }
}

TEST(Settings, DeploymentSettingsAreParsed) {
  auto p = parse(
      {"--trusted-proxies", "127.0.0.1, 10.0.0.0/8", "--turn-urls", "turn:[::1]:3478?transport=udp,stun:h.example"},
      {{"KELTO_TLS_CERT", "c.pem"}, {"KELTO_TLS_KEY", "k.pem"}, {"KELTO_TURN_SECRET", "a-secret-of-16-chars"}});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->tls_cert_file, "c.pem");
  EXPECT_EQ(p->trusted_proxies.size(), 2u);
  EXPECT_EQ(p->ice.urls, (std::vector<std::string>{"turn:[::1]:3478?transport=udp", "stun:h.example"}));
  EXPECT_EQ(p->ice.secret, "a-secret-of-16-chars");
}

// Kept as browsers write Origin, so a plain comparison with the header matches.
TEST(Settings, AllowedOriginsAreKeptInTheFormBrowsersSend) {
  struct Case {
    const char* value;
    std::vector<std::string> origins;
  } cases[] = {
      {"*", {}},
      {" * ", {}},
      {"https://play.example.org", {"https://play.example.org"}},
      {"HTTPS://Play.Example.ORG:443, http://localhost:8000 ,http://127.0.0.1:80",
       {"https://play.example.org", "http://localhost:8000", "http://127.0.0.1"}},
      {"https://[::1]:8443", {"https://[::1]:8443"}},
  };
  for (const auto& c : cases) {
    auto p = parse({"--allowed-origins", c.value});
    ASSERT_TRUE(p) << c.value << ": " << p.error().message;
    EXPECT_EQ(p->allowed_origins, c.origins) << c.value;
  }
  EXPECT_TRUE(parse({})->allowed_origins.empty()) << "any origin by default";
}

// Kept in lower case, as Host headers are compared.
TEST(Settings, AllowedHostsAreNamesWithOrWithoutAPort) {
  auto p = parse({"--allowed-hosts", "LocalHost, 127.0.0.1:54321 ,[::1],play.example.org:443"});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->allowed_hosts,
            (std::vector<std::string>{"localhost", "127.0.0.1:54321", "[::1]", "play.example.org:443"}));
  EXPECT_TRUE(parse({})->allowed_hosts.empty()) << "any host by default";
}

TEST(Settings, HelpListsEveryFlagWithItsVariable) {
  EXPECT_TRUE(asks_for_help({"--port", "1", "--help"}));
  EXPECT_FALSE(asks_for_help({"--port", "1"}));
  std::string help = settings_help();
  for (const char* s :
       {"--listen", "KELTO_LISTEN", "--port", "--database", "KELTO_DATABASE", "--data-file", "--db-connections",
        "--publishable-key", "--token-secret", "KELTO_TOKEN_SECRET", "--token-lifetime", "--signup-rate-limit",
        "--signup-burst", "--allowed-origins", "KELTO_ALLOWED_ORIGINS"})
    EXPECT_NE(help.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace kelto
