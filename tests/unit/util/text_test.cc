// UTF-8, quoting, letter case and system error texts.
#include <gtest/gtest.h>

#include <cerrno>

#include "util/strings.h"
#include "util/system_error.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

TEST(Utf8, DecodeTable) {
  struct Case {
    std::string in;
    size_t valid_len;  // 0: not a valid sequence
    char32_t cp;
  } cases[] = {
      {"A", 1, 'A'},
      {"\xc3\xa9", 2, 0xE9},
      {"\xe2\x82\xac", 3, 0x20AC},
      {"\xf0\x9f\x98\x80", 4, 0x1F600},
      {"\xef\xbf\xbd", 3, 0xFFFD},  // a real U+FFFD
      {"\xc0\x80", 0, 0},           // overlong
      {"\xe0\x80\xaf", 0, 0},       // overlong
      {"\xed\xa0\x80", 0, 0},       // encoded surrogate
      {"\xf4\x90\x80\x80", 0, 0},   // above U+10FFFF
      {"\xe2\x82", 0, 0},           // truncated
      {"\xe2\x28\xa1", 0, 0},       // bad continuation
      {"\x80", 0, 0},               // stray continuation
      {"\xff", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(utf8::DecodeValid(c.in, 0, &cp), c.valid_len) << c.in;
    if (c.valid_len) {
      EXPECT_EQ(cp, c.cp) << c.in;
    }
    EXPECT_EQ(utf8::Decode(c.in, 0, &cp), c.valid_len ? c.valid_len : 1) << c.in;
    EXPECT_EQ(cp, c.valid_len ? c.cp : utf8::kReplacement) << c.in;
  }
}

TEST(Utf8, ReplaceAndCount) {
  struct Case {
    std::string in, valid;
    size_t count;
  } cases[] = {
      {"plain", "plain", 5},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", 6},
      {"a\xff!", "a\xef\xbf\xbd!", 3},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 3},  // one replacement per byte
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::ToValid(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8::IsValid(c.in), c.in == c.valid) << c.in;
    EXPECT_EQ(utf8::CountCodePoints(c.in), c.count) << c.in;
  }
  std::string out;
  for (char32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) utf8::Append(out, cp);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(Utf8, WidthTable) {
  struct Case {
    char32_t cp;
    int width;
  } cases[] = {
      {'a', 1},     {0xE9, 1},    {0xAD, 1},    // soft hyphen: shown where a line breaks
      {0x1B, 0},    {0x9B, 0},                  // controls advance nothing of their own
      {0x0301, 0},  {0x20DD, 0},  {0x093F, 1},  // combining and enclosing marks; a spacing one
      {0x200B, 0},  {0x200D, 0},  {0x202E, 0}, {0xFEFF, 0},   {0xFE0F, 0},  {0xE0041, 0},
      {0x1161, 0},  {0x11A8, 0},  {0xD7B0, 0}, {0x1100, 2},  // Hangul jamo: joining and leading
      {0x6F22, 2},  {0xAC00, 2},  {0x3042, 2}, {0x3000, 2},   {0xFF21, 2},  {0xFF71, 1},
      {0x302A, 0},  {0x3099, 0},  // combining although in wide blocks
      {0x1F600, 2}, {0x1F3FB, 2}, {0x2600, 1}, {0x20000, 2},  {0x2FFFD, 2}, {0x3FFFD, 2},
      {0x9FFF, 2},  {0x40000, 1}, {0xE000, 1}, {0x10FFFF, 1}, {0x0378, 1},  // unassigned, private
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8::Width(c.cp), c.width) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(Utf8, DisplayWidthAndCut) {
  const std::string kanji = "\xe6\xbc\xa2\xe5\xad\x97";  // two wide characters
  const std::string e_acute = "e\xcc\x81";               // e and a combining acute accent
  struct Case {
    std::string in;
    size_t width;
    size_t cut_at;  // columns to cut to
    std::string cut;
  } cases[] = {
      {"plain", 5, 3, "pla"},
      {kanji + "!", 5, 3, "\xe6\xbc\xa2"},  // the second would cross the edge
      {kanji + "!", 5, 4, kanji},
      {"ab" + e_acute + "x", 4, 3, "ab" + e_acute},  // the mark stays with its letter
      {"a\xff\xfe", 3, 2, "a\xff"},                  // invalid bytes: one column each
      {"\xef\xbc\xa1\xe2\x80\x8b", 2, 1, ""},        // fullwidth A, then a zero-width space
      {"", 0, 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::DisplayWidth(c.in), c.width) << c.in;
    EXPECT_EQ(utf8::CutToWidth(c.in, c.cut_at), c.cut) << c.in << " to " << c.cut_at;
    EXPECT_EQ(utf8::CutToWidth(c.in, c.width), c.in) << c.in;
  }
}

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\", "\"a\\\"b\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      {"\xc2\x85\xef\xbb\xbf", "\"\\u0085\\ufeff\""},
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EqualFold, AsciiLettersOnly) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {{"Sources", "sOURCES", true},
               {"", "", true},
               {"a", "ab", false},
               {"@", "`", false},
               {"[", "{", false},
               {"\xc3\x89", "\xc3\xa9", false}};
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(SystemError, LowerCaseTextUnlessAskedOtherwise) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EISDIR), "is a directory");
  EXPECT_EQ(ErrnoText(ENOTTY, Initial::kAsWritten), "Inappropriate ioctl for device");
  EXPECT_EQ(SystemError("open", "/x/k.log", EACCES), "open /x/k.log: permission denied");
}

}  // namespace
}  // namespace kelvo
