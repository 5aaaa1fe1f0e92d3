/*
 * Pins the CSV writer and reader to exact output, records and error messages, and covers the step
 * that turns the bytes of a list file into UTF-8 text before it is read. Byte-order marks and
 * UTF-16 are dealt with in that step, so the reader sees plain text. A final round trip feeds
 * written records back through the reader and then steps through one record at a time.
 */
#include "util/csv.h"

#include <gtest/gtest.h>

#include "commands/windows_text.h"

namespace kelvo::csv {
namespace {

TEST(CsvWrite, QuotingTable) {
  // A field is quoted when it holds a comma, quote, CR or LF, or begins with white space,
  // including the two-byte no-break space. Trailing and inner spaces need no quotes, and empty
  // fields are written bare. Quotes inside a field are doubled.
  struct Case {
    Record in;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "a,b\n"},
      {{"a,b", "say \"hi\""}, "\"a,b\",\"say \"\"hi\"\"\"\n"},
      {{"l1\nl2", "cr\r"}, "\"l1\nl2\",\"cr\r\"\n"},
      {{" lead", "\ttab", "\xc2\xa0nbsp", "trail ", "in side"},
       "\" lead\",\"\ttab\",\"\xc2\xa0nbsp\",trail ,in side\n"},
      {{"", "", "true"}, ",,true\n"},
      {{"caf\xc3\xa9", "\\."}, "caf\xc3\xa9,\\.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRecord(c.in), c.want) << c.want;
}

TEST(CsvRead, RecordsTable) {
  // Empty lines yield no record, but a lone comma yields two empty fields. A CR is dropped before
  // LF or at the end of the input and kept elsewhere, as in in\rside. Inside quotes, CR LF becomes
  // LF. Spaces around a field belong to it.
  struct Case {
    std::string in;
    std::vector<Record> want;
  } cases[] = {
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"\n\r\na\n\nb\n", {{"a"}, {"b"}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
      {"\"multi\nline\",z\n\"crlf\r\nin\",\"\"\r\n", {{"multi\nline", "z"}, {"crlf\nin", ""}}},
      {" a , b \n,\n", {{" a ", " b "}, {"", ""}}},
      {"a\r", {{"a"}}},
      {"in\rside\n", {{"in\rside"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = ReadAll(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(CsvRead, ErrorsNameTheLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a,b\nc\n", "record on line 2: wrong number of fields"},
      {"a,b\n\nc,d,e\n", "record on line 3: wrong number of fields"},
      {"ab\"c\n", "parse error on line 1, column 3: bare \" in non-quoted-field"},
      {"a,b\nc,d\"e\n", "parse error on line 2, column 4: bare \" in non-quoted-field"},
      {"\"abc\"x\n", "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\"abc\n", "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"\"a\nb\"c\n",
       "record on line 1; parse error on line 2, column 2: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    auto got = ReadAll(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message, c.want) << c.in;
  }
}

TEST(CsvRead, FileTextLosesOneLeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  // Only a complete mark at the very start goes: a second one, one further in, or its first two
  // bytes alone are kept as data.
  struct Case {
    std::string in, want;
  } cases[] = {
      {bom + "a,b\r\n", "a,b\r\n"},
      {bom + bom + "a", bom + "a"},
      {"a\n" + bom + "b", "a\n" + bom + "b"},
      {"\xEF\xBB", "\xEF\xBB"},
      {bom, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutByteOrderMark(c.in), c.want) << c.in;
  // Columns count from the first byte after the mark, as an editor shows the line.
  auto got = ReadAll(WithoutByteOrderMark(bom + "ab\"c\n"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "parse error on line 1, column 3: bare \" in non-quoted-field");
}

// Lists as Windows writes them: UTF-16 with a byte-order mark decoded (both byte orders, pairs of surrogates
// included), UTF-16 without one or not decoding refused with a message asking for UTF-8.
TEST(CsvRead, FileTextDecodesUtf16WithItsMark) {
  using kelvo::testing::Utf16;
  // The first name has a letter that fits one UTF-16 unit; the second has a character beyond
  // U+FFFF, which needs a surrogate pair.
  const std::string names = "p\xc3\xa4ket_1.0.tar.gz\r\n\xf0\x9f\x93\xa6.tar.gz\r\n";
  struct Case {
    std::string in, want;
  } ok[] = {
      {Utf16(names), names},
      {Utf16(names, true), names},
      {"\xEF\xBB\xBF" + names, names},
      {Utf16(""), ""},
      {names, names},
      {std::string("a\0b\n", 4), std::string("a\0b\n", 4)},  // one NUL is data, for the name check to refuse
  };
  for (const auto& c : ok) {
    auto got = FileText(c.in);
    ASSERT_TRUE(got) << ::testing::PrintToString(c.in) << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.in);
  }
  const std::string bad_utf16 = "the list is UTF-16 (it starts with a byte-order mark) but ";
  const std::string unmarked =
      "the list looks like UTF-16 without a byte-order mark (NUL in every other byte): save it as UTF-8";
  // The second argument of Utf16 selects big-endian order and the third, when false, omits the
  // mark. Byte positions count from 1 and include the mark: two bytes of mark and two for the
  // letter a put the stray unit at byte 5. One row has a lone high half, the other a lone low
  // half.
  struct Bad {
    std::string in, message;
  } bad[] = {
      {Utf16("a.tar.gz", false, false), unmarked},
      {Utf16("a.tar.gz", true, false), unmarked},
      {Utf16("ab") + "x", bad_utf16 + "its length is an odd number of bytes: save it as UTF-8"},
      {Utf16("a") + std::string("\x00\xD8", 2) + Utf16("b", false, false),
       bad_utf16 + "byte 5 holds half of a surrogate pair: save it as UTF-8"},
      {Utf16("a", true) + std::string("\xDC\x00", 2),
       bad_utf16 + "byte 5 holds half of a surrogate pair: save it as UTF-8"},
  };
  for (const auto& c : bad) {
    auto got = FileText(c.in);
    ASSERT_FALSE(got) << ::testing::PrintToString(c.in);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(Csv, WrittenRecordsReadBack) {
  // Each record has three fields, because the reader refuses a change in field count.
  std::vector<Record> records = {{"Name", "Version", "Path"}, {"a,b", "\"q\"", " x"}, {"l1\r\nl2", "", "\t"}};
  std::string text;
  for (const auto& r : records) text += FormatRecord(r);
  auto got = ReadAll(text);
  ASSERT_TRUE(got) << got.error().message;
  records[2][0] = "l1\nl2";  // CR LF inside a field reads as LF
  EXPECT_EQ(*got, records);

  Reader reader("a\nb\n");
  // Next wraps an optional record in a result: the first star unwraps the result, the second the
  // record. The end of input is a success holding no record, not an error.
  EXPECT_EQ(**reader.Next(), Record{"a"});
  EXPECT_EQ(**reader.Next(), Record{"b"});
  EXPECT_FALSE(reader.Next()->has_value());
}

}  // namespace
}  // namespace kelvo::csv
