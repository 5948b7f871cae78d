// Request bodies and stored JSON: numbers beyond a double's range never get in, and values
// stored with them by earlier builds still read back.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "json_text.hpp"

namespace kelto {
namespace {
namespace json = boost::json;

TEST(JsonBody, RefusesWhatIsNoObjectOrHoldsANumberBeyondADouble) {
  struct Case {
    const char* body;
    const char* code;  // "" when accepted
  } cases[] = {
      {R"({"p_amount":15})", ""},
      {R"({"settings":{"volume":1e308,"tiny":1e-400}})", ""},
      {R"({"p_amount":1e400})", "22003"},
      {R"({"p_amount":-1e400})", "22003"},
      {R"({"settings":{"friends":[{"name":"A","score":[1,2e999]}]}})", "22003"},
      {R"({"p_amount":)", "PGRST102"},
      {R"([15])", "PGRST102"},
      {"", "PGRST102"},
      {R"({"x":Infinity})", "PGRST102"},
      {R"({"x":NaN})", "PGRST102"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_object(c.body);
    if (*c.code == '\0') {
      EXPECT_TRUE(r) << c.body;
      continue;
    }
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().status, 400u) << c.body;
    EXPECT_EQ(r.error().code, c.code) << c.body;
  }
}

TEST(StoredJson, NonFiniteNumbersReadAsNull) {
  struct Case {
    const char* stored;
    const char* reads;
  } cases[] = {
      {R"({"friends":[{"name":"Bea","mutual":true}],"volume":Infinity})",
       R"({"friends":[{"name":"Bea","mutual":true}],"volume":null})"},
      {R"({"a":[-Infinity,NaN,1]})", R"({"a":[null,null,1]})"},
      {R"({"name":"Infinity NaN -Infinity","q":"say \"NaN\"","x":NaN})",
       R"({"name":"Infinity NaN -Infinity","q":"say \"NaN\"","x":null})"},
      {R"({"plain":1})", R"({"plain":1})"},
      // digits beyond a double parse to infinity, which could never be written out again
      {R"({"volume":1e400,"b":[-1e400,2]})", R"({"volume":null,"b":[null,2]})"},
  };
  for (const auto& c : cases) {
    auto v = parse_stored_json(c.stored);
    ASSERT_TRUE(v) << c.stored;
    EXPECT_EQ(*v, json::parse(c.reads)) << c.stored;
  }
  EXPECT_FALSE(parse_stored_json("{broken"));
}

TEST(Utf8ForJson, KeepsValidTextAndReplacesEveryBrokenByte) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xA9", "caf\xC3\xA9 \xF0\x9F\x8E\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},                      // a byte never valid
      {"\xC0\xAF", r + r},                  // overlong '/'
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"cut \xE2\x82", "cut " + r + r},     // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelto
