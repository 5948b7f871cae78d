// Who the launcher's own routes answer: only a POST from its page's origin with this run's token.
#include "launcher_routes.hpp"

#include <gtest/gtest.h>

namespace kd {
namespace {

// Checks the two halves of the launcher's guard: the predicate that compares a request's method,
// origin and token with what the launcher expects, and the generator that makes the token. The
// sample token has the same 32 hex digits as a generated one.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(LauncherRoutes, AnswerOnlyTheLaunchersOwnPage) {
  struct Case {
    const char* what;
    std::string_view method;
    std::string_view origin;
    std::string_view token;
    bool allowed;
  };
  const Case cases[] = {
      {"its page", "POST", "http://localhost:8000", kToken, true},
      {"another origin", "POST", "http://evil.example", kToken, false},
      {"a rebound name on the same port", "POST", "http://evil.example:8000", kToken, false},
      {"loopback by address", "POST", "http://127.0.0.1:8000", kToken, false},
      {"no origin", "POST", "", kToken, false},
      {"opaque origin", "POST", "null", kToken, false},
      {"no token", "POST", "http://localhost:8000", "", false},
      {"token one byte off", "POST", "http://localhost:8000", "0123456789abcdef0123456789abcdee", false},
      {"token cut short", "POST", "http://localhost:8000", kToken.substr(0, 31), false},
      {"token with more after", "POST", "http://localhost:8000", "0123456789abcdef0123456789abcdef0", false},
      {"GET", "GET", "http://localhost:8000", kToken, false},
      {"preflight", "OPTIONS", "http://localhost:8000", kToken, false},
  };
  for (const auto& [what, method, origin, token, allowed] : cases) {
    Request request;
    request.method = method;
    request.target = "/_kd/lan/share";
    request.origin = origin;
    request.launcher_token = token;
    EXPECT_EQ(is_from_launcher_page(request, kToken), allowed) << what;
  }
}

TEST(LauncherRoutes, TokensAreFreshHexEachRun) {
  const std::string first = new_launcher_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls within one process must already differ, so a token computed once and cached would
  // fail.
  EXPECT_NE(first, new_launcher_token());
}

}  // namespace
}  // namespace kd
