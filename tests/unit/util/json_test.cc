/*
 * Pins the exact text the JSON encoder produces, the leniency and depth limit of the decoder, and
 * the path cleaner. Encoding is checked for whole documents and then for strings and numbers
 * alone. Parse failures come back as a discarded value plus a message, while a lookup that finds
 * the wrong type returns false.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include "util/paths.h"

namespace kelvo {
namespace {

TEST(JsonEncode, EscapesHtmlAndKeepsOrder) {
  // Keys stay in the order they were added, b before a. An indent of 0 gives the compact form, and
  // an empty array stays on one line in both.
  json::Value v = json::Value::object();
  v["b"] = "<a & b>";
  v["a"] = json::Value::array();
  v["c"] = {{"x", 1}};
  EXPECT_EQ(json::Encode(v),
            "{\n  \"b\": \"\\u003ca \\u0026 b\\u003e\",\n  \"a\": [],\n  \"c\": {\n    \"x\": 1\n  }\n}");
  EXPECT_EQ(json::Encode(v, 0), "{\"b\":\"\\u003ca \\u0026 b\\u003e\",\"a\":[],\"c\":{\"x\":1}}");
}

TEST(JsonEncode, StringsTable) {
  // A byte that is not valid UTF-8 is replaced by an escaped U+FFFD. U+2028 is valid but still
  // escaped, while other non-ASCII text passes through.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\x01", "\"\\n\\r\\t\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::EncodeString(c.in), c.want) << c.in;
}

TEST(JsonEncode, FloatsTable) {
  // Plain digits are used from 0.000001 up to below 1e21, and an exponent outside that range,
  // without zero padding: 1e-7, not 1e-07.
  struct Case {
    double in;
    const char* want;
  } cases[] = {{1.0, "1"},      {1.5, "1.5"},   {0.1, "0.1"},           {1e20, "100000000000000000000"},
               {1e21, "1e+21"}, {1e-7, "1e-7"}, {1.5e-300, "1.5e-300"}, {0.000001, "0.000001"},
               {-2.25, "-2.25"}};
  for (const auto& c : cases) EXPECT_EQ(json::FormatFloat(c.in), c.want) << c.in;
}

TEST(JsonDecode, CaseInsensitiveKeysAndLenientTypes) {
  auto v = json::Parse(R"({"Name": "x", "name2": 5, "flag": "yes"})");
  std::string name;
  EXPECT_TRUE(json::Get(v, "name", name));
  EXPECT_EQ(name, "x");
  // A failed Get leaves the output untouched, so a caller's default survives a value of the wrong
  // type.
  std::string s2 = "keep";
  EXPECT_FALSE(json::Get(v, "name2", s2));
  EXPECT_EQ(s2, "keep");
  bool flag = false;
  EXPECT_FALSE(json::Get(v, "flag", flag));
  std::string err;
  EXPECT_TRUE(json::Parse("{oops", &err).is_discarded());
  EXPECT_FALSE(err.empty());
}

// nlohmann's parser has no depth limit of its own: 512 levels read, one more is refused before the rest is
// read (8 MB of brackets would otherwise become a document of hundreds of megabytes).
TEST(JsonDecode, NestingIsBounded) {
  auto nest = [](int levels, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += "1";
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  std::string err;
  EXPECT_FALSE(json::Parse(nest(json::kMaxDepth, "[", "]"), &err).is_discarded()) << err;
  EXPECT_FALSE(json::Parse(nest(json::kMaxDepth, "{\"a\":", "}"), &err).is_discarded()) << err;
  for (auto [open, close] : {std::pair{"[", "]"}, {"{\"a\":", "}"}}) {
    // Clearing keeps a message from an earlier parse from satisfying the next check.
    err.clear();
    EXPECT_TRUE(json::Parse(nest(json::kMaxDepth + 1, open, close), &err).is_discarded());
    EXPECT_EQ(err, "nesting deeper than 512 levels");
  }
  err.clear();
  // None of these brackets is closed, so a parser that read to the end would report a syntax error
  // instead of the depth.
  EXPECT_TRUE(json::Parse(std::string(size_t{8} << 20, '['), &err).is_discarded());
  EXPECT_EQ(err, "nesting deeper than 512 levels");
  // Other errors keep the library's text.
  EXPECT_TRUE(json::Parse("[1,]", &err).is_discarded());
  EXPECT_NE(err.find("syntax error"), std::string::npos) << err;
}

TEST(CleanPath, Table) {
  // A parent step cancels the name before it, is dropped at the root, and is kept at the head of a
  // relative path: in a/../.. the first cancels a and the second remains.
  struct Case {
    const char *in, *want;
  } cases[] = {{"/tmp//sockets/", "/tmp/sockets"},
               {"", "."},
               {"/a/b/../c", "/a/c"},
               {"/..", "/"},
               {"../x", "../x"},
               {"a/../..", ".."},
               {"./a/./b/", "a/b"},
               {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kelvo
