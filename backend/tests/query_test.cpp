// The table query-string grammar: what parses, and what is refused with which code.
#include <gtest/gtest.h>

#include "rest/query.hpp"

namespace kelto {
namespace {

// The grammar on top of the decoding, as a table request meets them.
Result<TableQuery> parse_table_query(std::string_view query_string) {
  Result<QueryParams> params = parse_query_string(query_string);
  if (!params) return params.error();
  return kelto::parse_table_query(*params);
}

TEST(QueryGrammar, ParsesThePagesQueries) {
  auto p = parse_table_query("select=coins%2Cgems%2Csettings&id=eq.0cc0337a-1111-4000-8000-000000000000");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->columns, (std::vector<std::string>{"coins", "gems", "settings"}));
  ASSERT_EQ(p->filters.size(), 1u);
  EXPECT_EQ(p->filters[0].column, "id");
  EXPECT_EQ(p->filters[0].value, "0cc0337a-1111-4000-8000-000000000000");
}

TEST(QueryGrammar, StarOrNoSelectMeansEveryColumn) {
  for (const char* qs : {"select=*", "", "select=coins,*", "apikey=abc"}) {
    auto p = parse_table_query(qs);
    ASSERT_TRUE(p) << qs;
    EXPECT_TRUE(p->columns.empty()) << qs;
    EXPECT_TRUE(p->filters.empty()) << qs;
  }
}

TEST(QueryGrammar, FilterValuesAreDecodedRawTextAfterEq) {
  struct Case {
    const char* qs;
    const char* value;
  } cases[] = {
      {"username=eq.Ferris", "Ferris"},
      {"username=eq.a+b", "a b"},
      {"username=eq.a%2Bb", "a+b"},
      {"username=eq.eq.x", "eq.x"},
      {"username=eq.", ""},
      {"username=eq.%27%3B%20DROP%20TABLE%20profiles%3B--", "'; DROP TABLE profiles;--"},
      {"username=eq.%E2%9C%A8", "\xE2\x9C\xA8"},
  };
  for (const auto& c : cases) {
    auto p = parse_table_query(c.qs);
    ASSERT_TRUE(p) << c.qs;
    ASSERT_EQ(p->filters.size(), 1u) << c.qs;
    EXPECT_EQ(p->filters[0].value, c.value) << c.qs;
  }
}

TEST(QueryGrammar, ReadsOnlyTheBytesOfItsView) {
  // The view ends inside a longer buffer; nothing past its end may be read or decoded.
  const std::string buffer = "select=coins&id=eq.abc&username=eq.rest-of-the-buffer";
  const std::string_view query(buffer.data(), buffer.find("&username"));
  auto p = parse_table_query(query);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->filters.size(), 1u);
  EXPECT_EQ(p->filters[0].value, "abc");
}

TEST(QueryGrammar, SelectTrimsSpacesAroundColumns) {
  auto p = parse_table_query("select=item_id%2C%20equipped");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->columns, (std::vector<std::string>{"item_id", "equipped"}));
}

TEST(QueryGrammar, RefusesWhatItDoesNotSpeak) {
  const char* refused[] = {
      "coins=gt.5",  // other operators
      "coins=neq.5",
      "coins=5",                   // no operator
      "select=coins::text",        // casts
      "select=alias:coins",        // aliases
      "select=*,inventory(*)",     // embedding
      "select=coins,",             // empty column
      "select=Coins",              // not a plain lower-case identifier
      "select=coins&select=gems",  // twice
      "Robert'); DROP=eq.1",       // a filter key that is no identifier
      "select=coins%2",            // broken escape
      "select=coins%zz",
      "or=(coins.eq.1,gems.eq.2)",  // logic trees
  };
  for (const char* qs : refused) {
    auto p = parse_table_query(qs);
    ASSERT_FALSE(p) << qs;
    EXPECT_EQ(p.error().status, 400u) << qs;
    EXPECT_EQ(p.error().code, "PGRST100") << qs;
  }
}

TEST(QueryGrammar, BoundsTheNumberOfFilters) {
  std::string qs;
  for (int i = 0; i < 17; ++i) qs += "coins=eq.1&";
  EXPECT_FALSE(parse_table_query(qs));
}

}  // namespace
}  // namespace kelto
