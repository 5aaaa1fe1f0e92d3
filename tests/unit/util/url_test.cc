/*
 * Tables check percent-escaping, query building and the removal of user information from
 * addresses. Each row is independent, and a failed expectation prints the row's input and lets the
 * remaining rows run.
 */
#include "util/url.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Url, EscapingTable) {
  struct Case {
    const char* in;
    const char* query;
    // In these rows it differs from the query form only for a space, %20 instead of +; a literal +
    // becomes %2B in both, so it cannot be read back as a space.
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
  // Pairs come out sorted by key, not in the order given: _limit precedes _page.
  EXPECT_EQ(EncodeQuery({{"_page", "2"}, {"_limit", "100"}}), "_limit=100&_page=2");
  EXPECT_EQ(EncodeQuery({{"b", "x y"}, {"a", "2"}, {"b", "1"}}),
            "a=2&b=x+y&b=1");  // repeated keys keep their order
  EXPECT_EQ(EncodeQuery({}), "");
}

// The cut falls after the last @ that precedes the first /, ? or # of the part behind the scheme:
// a:p@ss@host leaves host, while host/~u@x/y stays whole.
TEST(Url, WithoutUserInfoTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://admin:PW@example.org/__api__/sources", "https://example.org/__api__/sources"},
      {"http://admin@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://a:p@ss@host/x", "http://host/x"},  // "@" in the password
      {"http://a:b@[::1]:4242/__api__/status", "http://[::1]:4242/__api__/status"},
      {"http://[fe80::1%25eth0]/p", "http://[fe80::1%25eth0]/p"},
      {"http://host/~u@x/y?from=a@b#c@d", "http://host/~u@x/y?from=a@b#c@d"},
      {"http://u:p@host?q=a@b", "http://host?q=a@b"},
      {"http://u:p@host#f", "http://host#f"},
      {"http://:@host", "http://host"},
      {"admin:PW@host:8080/path", "host:8080/path"},  // no scheme
      {"//u:p@host/x", "//host/x"},
      {"host/x?next=http://u:p@y", "host/x?next=http://u:p@y"},  // "://" in the query is no scheme
      {"http://unix/__api__/status", "http://unix/__api__/status"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfo(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvo
