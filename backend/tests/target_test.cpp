// The request target and bearer token as every route reads them.
#include <gtest/gtest.h>

#include "request_target.hpp"

namespace kelto {
namespace {

// Checks that parse_request_target yields either a path with parameters or an error with status
// and code, and that bearer_token gives an empty string for a header without a usable token.
TEST(RequestTarget, SplitsAndDecodesPathAndParameters) {
  auto t = parse_request_target("/realtime/v1/web%73ocket?apikey=sb_x&vsn=1.0.0&name=a+b%2Bc&flag&vsn=2.0.0");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/realtime/v1/websocket");
  EXPECT_EQ(t->param("apikey"), "sb_x");
  EXPECT_EQ(t->param("vsn"), "1.0.0") << "the first of repeated parameters counts";
  // A plus means a space but %2B a literal plus: decoding %2B first and then replacing pluses
  // would give "a b c".
  EXPECT_EQ(t->param("name"), "a b+c");
  // A name without = is present with an empty value, unlike a missing one, which gives nullopt.
  EXPECT_EQ(t->param("flag"), "");
  EXPECT_EQ(t->param("missing"), std::nullopt);
  ASSERT_TRUE(parse_request_target("/auth/v1/signup"));
  EXPECT_TRUE(parse_request_target("/auth/v1/signup")->params.empty());
}

TEST(RequestTarget, RefusesWhatIsNoOriginFormTarget) {
  for (const char* target : {"/x?a=%2", "/x?a=%zz", "/x%g0", "x?a=1", "*", "/x?a=\x01", "/x?a=b c"}) {
    auto t = parse_request_target(target);
    ASSERT_FALSE(t) << target;
    EXPECT_EQ(t.error().status, 400u) << target;
    EXPECT_EQ(t.error().code, "PGRST100") << target;
  }
}

TEST(BearerToken, SchemeInAnyCase) {
  struct Case {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer abc.def.ghi", "abc.def.ghi"},
      {"bearer abc", "abc"},
      {"BEARER abc", "abc"},
      {"Bearer   abc", "abc"},
      {"Bearer ", ""},
      {"Bearer", ""},
      {"Basic abc", ""},
      {"Bearerabc", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_token(c.header), c.token) << c.header;
}

}  // namespace
}  // namespace kelto
