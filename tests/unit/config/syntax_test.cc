/*
 * Checks the parser that turns settings text into a flat list of entries, without any model or
 * type conversion. One test compares whole entries in order, one looks at how values are unquoted
 * and trimmed, and one fixes the exact message and position of each error. Section and key names
 * are expected as spelled in the text, so matching them to fields is left to the reader.
 */
#include "config/syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::config::syntax {
namespace {

TEST(Syntax, Entries) {
  auto r = Parse(
      "# top\n"
      "[Main]\n"
      "  name = x ; c\n"
      "flag\n"
      "[store \"a \\\"b\\\\\"] ; c\n"
      "bucket = \"\"\n"
      "[store]\n");
  ASSERT_TRUE(r) << r.error().message;
  // One expected entry. A header has an empty name and no value. A missing value differs from an
  // empty one: "flag" alone gives nullopt, while bucket = "" gives an empty string. Lines and
  // columns count from 1, so a key indented by two spaces is at column 3.
  struct Want {
    bool header;
    int line, col;
    std::string section;
    // Set for [store "..."] with its escapes already resolved, and nullopt for plain [store].
    // Entries repeat the value of the header above them.
    std::optional<std::string> subsection;
    std::string name;
    std::optional<std::string> value;
  } want[] = {
      {true, 2, 1, "Main", std::nullopt, "", std::nullopt},
      {false, 3, 3, "Main", std::nullopt, "name", "x"},
      {false, 4, 1, "Main", std::nullopt, "flag", std::nullopt},
      {true, 5, 1, "store", "a \"b\\", "", std::nullopt},
      {false, 6, 1, "store", "a \"b\\", "bucket", ""},
      {true, 7, 1, "store", std::nullopt, "", std::nullopt},
  };
  // Must stop the test on a mismatch, since the loop indexes want by the parsed size.
  ASSERT_EQ(r->size(), std::size(want));
  for (size_t i = 0; i < r->size(); ++i) {
    const Entry& e = (*r)[i];
    EXPECT_EQ(e.header, want[i].header) << i;
    EXPECT_EQ(e.pos.line, want[i].line) << i;
    EXPECT_EQ(e.pos.col, want[i].col) << i;
    EXPECT_EQ(e.section, want[i].section) << i;
    EXPECT_EQ(e.subsection, want[i].subsection) << i;
    EXPECT_EQ(e.name, want[i].name) << i;
    EXPECT_EQ(e.value, want[i].value) << i;
  }
}

// Spaces around a value are dropped, but those inside it or in quotes stay. A backslash before a
// line end joins the lines and keeps the next line's indent: "first ", then "  second", gives
// three spaces between the words.
TEST(Syntax, Values) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"[main]\nname = plain", "plain"},
      {"[main]\nname =   lead and trail   \n", "lead and trail"},
      {"[main]\nname = \"quoted # ; \"  ; note\n", "quoted # ; "},
      {"[main]\nname = a \"b  c\" d", "a b  c d"},
      {"[main]\nname = \"\\\\ \\\" \\n \\t\"", "\\ \" \n \t"},
      {"[main]\nname = x \\\"y\\\"", "x \"y\""},
      {"[main]\nname = first \\\n  second", "first   second"},
      {"[main]\nname = first\\\r\nsecond\r\n", "firstsecond"},
      {"[main]\r\nname = a\r\n", "a"},
      {"[main]\nname =", ""},
      {"[main]\nname = ; nothing", ""},
      {"[main]\nname = x # c", "x"},
      {"\xEF\xBB\xBF[main]\nname = bom", "bom"},
      {"# top\n; also\n[MAIN] # trailing\n\tNAME\t=\tcaf\xC3\xA9\t\n", "caf\xC3\xA9"},
      {"[main]\nname = one\nname = two", "two"},
      {"[main]\nname = \"\"", ""},
      {"[main]\nname = a=b", "a=b"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    // Calling back() on an empty list is undefined, so this has to end the test first.
    ASSERT_FALSE(r->empty()) << c.text;
    // Looks at the last entry, which is why the text with two name lines expects "two".
    EXPECT_EQ(r->back().value, c.want) << c.text;
  }
}

// The message holds the first error, with the rest reduced to a count. A position points at the
// offending character: [main "sub" is 11 characters long, so the missing bracket is reported at
// column 12, where the line ends.
TEST(Syntax, Errors) {
  struct Case {
    // A std::string so that text can contain a NUL. That case passes its length, 17, because
    // building from the literal alone would stop at the NUL.
    std::string text;
    std::string want;
  } cases[] = {
      {"name = x", "1:1: expected section header"},
      {"[main\n", "1:6: expected subsection name or right bracket"},
      {"[main \"sub\"\n", "1:12: expected right bracket"},
      {"[]", "1:2: expected section name"},
      {"[main] x", "1:8: expected EOL, EOF, or comment"},
      {"[main]\nname value", "2:6: expected '='"},
      {"[main]\n= value", "2:1: expected section header or variable declaration"},
      {"[main]\nname = \"abc", "2:8: string not terminated"},
      {"[main]\nname = \"abc\nreal = 1", "2:8: string not terminated"},
      {"[main]\nname = \"a\\qb\"", "2:10: unknown escape sequence"},
      {"[main]\nname = a\\b", "2:9: unquoted '\\' must be followed by new line or double quote"},
      {"[main \"\"]", "1:7: empty subsection name"},
      {"[main \"a\\nb\"]", "1:9: unknown escape sequence"},
      {"[main \"abc\n", "1:7: string not terminated (and 1 more errors)"},
      {std::string("[main]\nname = a\0b", 17), "2:9: illegal character NUL"},
      {"[main]\nname = a\xff"
       "b",
       "2:9: illegal UTF-8 encoding"},
      {"[main]\n# \xc3\x28\n", "2:3: illegal UTF-8 encoding"},
      {"[main]\n@x = 1", "2:1: illegal character U+0040 '@' (and 1 more errors)"},
      {"[main]\nsome_name = 1", "2:5: illegal character U+005F '_' (and 1 more errors)"},
      {"[main]\n\x07", "2:1: illegal character U+0007 (and 1 more errors)"},
      {"[main]\nname = \"\\q\"\nreal = \"\\z\"", "2:9: unknown escape sequence (and 1 more errors)"},
      {"[main]\n1x = 2", "2:1: illegal character U+0031 '1' (and 1 more errors)"},
      {"\xEF\xBB", "1:1: illegal UTF-8 encoding (and 2 more errors)"},  // not a whole byte-order mark
  };
  for (const auto& c : cases) {
    auto r = Parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.want) << c.text;
    // Parsing again with a file name must give the same message, with the name and a colon in
    // front.
    auto named = Parse(c.text, "dir/f.gcfg");
    ASSERT_FALSE(named) << c.text;
    EXPECT_EQ(named.error().message, "dir/f.gcfg:" + c.want) << c.text;
  }
}

}  // namespace
}  // namespace kelvo::config::syntax
