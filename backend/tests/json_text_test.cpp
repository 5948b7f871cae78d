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

TEST(StoredJson, NonFiniteWordsWrittenByEarlierBuildsReadAsNull) {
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
  };
  for (const auto& c : cases) {
    auto v = parse_stored_json(c.stored);
    ASSERT_TRUE(v) << c.stored;
    EXPECT_EQ(*v, json::parse(c.reads)) << c.stored;
  }
  EXPECT_FALSE(parse_stored_json("{broken"));
}

}  // namespace
}  // namespace kelto
