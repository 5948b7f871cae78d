// The command line's backend options: which addresses and keys pass, what each refusal
// says, and the room page rewritten with exactly those two constants changed.
#include "launch_options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kd {
namespace {

// Checks three steps between the command line and the served page: predicates judge an address and
// a key, the parser turns the argument list into either a LaunchOptions or a refusal text, and the
// page rewriter puts accepted values into the script. The parser rows reuse values that the
// predicates accept or refuse, so a change to either predicate can show up in both places.
// Accepted values end up inside single-quoted script strings, which is why quotes and backslashes
// matter in the refusal lists.
constexpr std::string_view kKey = "sb_publishable_abcdefghijklmnopqrstuvwxyz01234";

TEST(BackendAddress, AcceptsHttpsAnywhereAndHttpOnlyToThisMachineOrTheLocalNetwork) {
  // With https the host may be a name, a private IPv4 address or a bracketed IPv6 address, while
  // with http it has to be this machine or a local range. The host is compared without regard to
  // case, as "LocalHost" shows, and both the port and the path are optional.
  for (std::string_view url :
       {"https://kelto.example", "https://kelto.example:8443", "https://kelto.example/", "https://kelto.example/kd/api",
        "https://10.0.0.5:443", "https://[2001:db8::1]:8443", "http://localhost:54321", "http://LocalHost:1",
        "http://127.0.0.1:54321", "http://127.1.2.3", "http://[::1]:54321", "http://localhost/base%20path",
        "http://192.168.1.5:54321", "http://[fe80::1]:54322"}) {
    EXPECT_TRUE(is_backend_address(url)) << url;
  }
  for (std::string_view url : {"",
                               "kelto.example",
                               "ftp://kelto.example",
                               "HTTPS://kelto.example",
                               "http://kelto.example",
                               "http://8.8.8.8:54321",
                               "http://127.0.0.1.kelto.example",
                               "http://localhost.kelto.example",
                               "http://128.0.0.1",
                               "http://127.0.0.256",
                               "http://[::2]",
                               "https://",
                               "https://:443",
                               "https://user:pw@kelto.example",
                               "https://kelto.example:0",
                               "https://kelto.example:65536",
                               "https://kelto.example:80a",
                               "https://kelto.example/?x=1",
                               "https://kelto.example/#top",
                               "https://kelto.example/a'b",
                               "https://kelto.example/a\\b",
                               "https://kelto.example/<script>",
                               "https://kelto example",
                               "https://kelto.example/\n",
                               "https://[zz]",
                               "https://[::1"}) {
    EXPECT_FALSE(is_backend_address(url)) << url;
  }
}

TEST(PublishableKey, IsThePrefixAndThirtyOneWordCharacters) {
  EXPECT_TRUE(is_publishable_key(kKey));
  // Underscores count as word characters: the part after the 15-character prefix is again 31 long.
  EXPECT_TRUE(is_publishable_key("sb_publishable_keltodovi_local_default_key0001"));
  // The second and third keys have 30 and 32 characters after the prefix. The "sb_secret_" key is
  // 46 characters long in total, the same as kKey, so the length alone would let it through and
  // the prefix has to decide. The last one has the right length but ends in the quote that would
  // close the page's string early.
  for (std::string_view key :
       {"", "sb_publishable_abcdefghijklmnopqrstuvwxyz0123", "sb_publishable_abcdefghijklmnopqrstuvwxyz012345",
        "sb_secret_abcdefghijklmnopqrstuvwxyz0123456789", "sb_publishable_abcdefghijklmnopqrstuvwxyz0123-",
        "SB_PUBLISHABLE_abcdefghijklmnopqrstuvwxyz01234", "sb_publishable_abcdefghijklmnopqrstuvwxyz0123'"}) {
    EXPECT_FALSE(is_publishable_key(key)) << key;
  }
}

// One command line and its outcome. The server, key and lan members are compared only when refusal
// is empty, so in a refused row their values have no effect.
struct ArgumentsCase {
  const char* behaviour;
  // These are views, so the text must outlive the registered parameters; the literals and kKey do.
  std::vector<std::string_view> args;
  std::optional<std::string> server;
  std::optional<std::string> key;
  std::string refusal;  // a part of the message; empty when the arguments are accepted
  bool lan = false;
};

class LaunchArguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(LaunchArguments, AreAcceptedOrRefusedWithAReason) {
  const auto parsed = parse_launch_arguments(GetParam().args);
  if (GetParam().refusal.empty()) {
    // The check has to stop the test here, because std::get throws when the other alternative is
    // held. The streamed std::get is evaluated only on failure, when the refusal text is the one
    // present.
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<LaunchOptions>(parsed).server, GetParam().server);
    EXPECT_EQ(std::get<LaunchOptions>(parsed).key, GetParam().key);
    EXPECT_EQ(std::get<LaunchOptions>(parsed).lan, GetParam().lan);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    // Matching a part of the message leaves the wording around it free to change.
    EXPECT_NE(std::get<std::string>(parsed).find(GetParam().refusal), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

// Order of flags does not matter, as KeyFirst shows. A key goes with --lan, but a server does not,
// and repeating a flag is refused even when the flag takes no value. The behaviour strings become
// test names, so they must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchArguments,
    testing::Values(
        ArgumentsCase{"None", {}, std::nullopt, std::nullopt, ""},
        ArgumentsCase{"Server", {"--server", "https://kelto.example"}, "https://kelto.example", std::nullopt, ""},
        ArgumentsCase{"ServerAndKey",
                      {"--server", "https://kelto.example", "--key", kKey},
                      "https://kelto.example",
                      std::string(kKey),
                      ""},
        ArgumentsCase{
            "KeyFirst", {"--key", kKey, "--server", "http://[::1]:1"}, "http://[::1]:1", std::string(kKey), ""},
        ArgumentsCase{"PlainHttpElsewhere",
                      {"--server", "http://kelto.example"},
                      std::nullopt,
                      std::nullopt,
                      "refusing --server \"http://kelto.example\""},
        ArgumentsCase{"BadKey",
                      {"--server", "https://kelto.example", "--key", "abc"},
                      std::nullopt,
                      std::nullopt,
                      "refusing --key"},
        ArgumentsCase{"Lan", {"--lan"}, std::nullopt, std::nullopt, "", true},
        ArgumentsCase{"LanWithKey", {"--key", kKey, "--lan"}, std::nullopt, std::string(kKey), "", true},
        ArgumentsCase{"LanTwice", {"--lan", "--lan"}, std::nullopt, std::nullopt, "--lan is given twice"},
        ArgumentsCase{"LanWithServer",
                      {"--lan", "--server", "https://kelto.example"},
                      std::nullopt,
                      std::nullopt,
                      "refusing --lan with --server"},
        ArgumentsCase{"UnknownFlag", {"--port", "9000"}, std::nullopt, std::nullopt, "unknown argument \"--port\""},
        ArgumentsCase{"MissingValue", {"--server"}, std::nullopt, std::nullopt, "--server needs a value"},
        ArgumentsCase{"Repeated",
                      {"--server", "https://a.example", "--server", "https://b.example"},
                      std::nullopt,
                      std::nullopt,
                      "--server is given twice"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(RoomPage, GetsOnlyItsBackendConstantsReplaced) {
  // OTHER holds the same address as SB_URL, so a rewrite that replaced the address wherever it
  // occurs would fail here.
  const std::string page =
      "<script>\nconst SB_URL = 'http://localhost:54321';\nconst SB_KEY = 'sb_publishable_old';\n"
      "const OTHER = 'http://localhost:54321';\n</script>\n";
  EXPECT_EQ(point_page_at_backend(page, {"https://kelto.example:8443", std::nullopt}),
            "<script>\nconst SB_URL = 'https://kelto.example:8443';\nconst SB_KEY = 'sb_publishable_old';\n"
            "const OTHER = 'http://localhost:54321';\n</script>\n");
  EXPECT_EQ(point_page_at_backend(page, {"https://kelto.example", std::string(kKey)}),
            "<script>\nconst SB_URL = 'https://kelto.example';\nconst SB_KEY = '" + std::string(kKey) +
                "';\nconst OTHER = 'http://localhost:54321';\n</script>\n");
  // With neither option set the page comes back byte for byte.
  EXPECT_EQ(point_page_at_backend(page, {}), page);
  // A page lacking the constant to be changed yields nullopt rather than the unchanged page, so a
  // caller can tell the two apart.
  EXPECT_EQ(point_page_at_backend("<p>no script</p>", {"https://kelto.example", std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace kd
