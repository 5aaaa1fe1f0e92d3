#include "util/url.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Url, EscapingTable) {
  struct Case {
    const char* in;
    const char* query;
    const char* path;
  } cases[] = {
      {"plain-._~", "plain-._~", "plain-._~"},
      {"a b", "a+b", "a%20b"},
      {"a/b?c&d=e#f", "a%2Fb%3Fc%26d%3De%23f", "a%2Fb%3Fc%26d%3De%23f"},
      {"\"q\" \xc3\xa9", "%22q%22+%C3%A9", "%22q%22%20%C3%A9"},
      {"+%", "%2B%25", "%2B%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
  EXPECT_EQ(EncodeQuery({{"_page", "2"}, {"_limit", "100"}}), "_limit=100&_page=2");
  EXPECT_EQ(EncodeQuery({{"b", "x y"}, {"a", "2"}, {"b", "1"}}),
            "a=2&b=x+y&b=1");  // repeated keys keep their order
  EXPECT_EQ(EncodeQuery({}), "");
}

}  // namespace
}  // namespace kelvo
