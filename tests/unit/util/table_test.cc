/*
 * Checks a writer that aligns tab-separated text into columns. Input gathers over any number of
 * writes or added rows, and Flush returns the laid-out text and empties the writer, since widths
 * depend on later lines.
 */
#include "util/table.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

std::string Lay(std::string_view text) {
  TableWriter t;
  t.Write(text);
  return t.Flush();
}

TEST(TableWriter, LayoutTable) {
  // In the first case Name sets a width of 4 + 1 = 5, so abc gets two spaces. A column spans only
  // neighbouring lines with a tab-ended cell there: in the shorter-line case, b before the gap and
  // bbb after it are sized separately.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"widest cell plus one space; last cell unpadded", "Name\tVersion\tPath\nabc\t1.0\t/x\n",
       "Name Version Path\nabc  1.0     /x\n"},
      {"width in code points, not bytes", "\xc3\xa9\xe2\x82\xac\tx\nab\ty\n",
       "\xc3\xa9\xe2\x82\xac x\nab y\n"},
      {"a byte that is not UTF-8 counts as one", "\xff\tx\nabc\ty\n", "\xff   x\nabc y\n"},
      {"text after the last tab is in no column", "a\tbbbbbb\nccc\td\te\n", "a   bbbbbb\nccc d e\n"},
      {"a shorter line ends the column below it", "a\tb\tc\naa\tb\na\tbbb\tc\n", "a  b c\naa b\na  bbb c\n"},
      {"a line without tabs ends every column", "a\tb\ntitle\ncccc\td\n", "a b\ntitle\ncccc d\n"},
      {"a trailing tab pads the cell before it", "a\t\nbb\tc\n", "a  \nbb c\n"},
      {"empty cells are padded", "\tx\nyy\tz\n", "   x\nyy z\n"},
      {"an unterminated last line keeps no line end", "a\tb\ncc\td", "a  b\ncc d"},
      {"an empty unterminated cell is dropped", "aaa\tb\nc\t", "aaa b\nc"},
      {"vertical tab ends a cell", "a\vb\ncc\td\n", "a  b\ncc d\n"},
      {"form feed ends the line and every column", "a\tb\fcccc\td\n", "a b\ncccc d\n"},
      {"no input", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Lay(c.in), c.want) << c.name;
}

TEST(TableWriter, RowsAndFlushStartsOver) {
  TableWriter t;
  t.AddRow({"Name", "Version", "Dependency", "Action"});
  t.AddRow({"A3", "1.0.0", "false", "add"});
  // The empty cell still takes the 11 places of its column, which keeps archive under Action.
  t.AddRow({"zoo", "1.8-12", "", "archive"});
  EXPECT_EQ(t.Flush(),
            "Name Version Dependency Action\n"
            "A3   1.0.0   false      add\n"
            "zoo  1.8-12             archive\n");
  // Written piecewise, with nothing carried over from the table before.
  t.Write("x\t");
  t.Write("y\n");
  EXPECT_EQ(t.Flush(), "x y\n");
  // A second Flush with nothing written in between returns empty text.
  EXPECT_EQ(t.Flush(), "");
}

}  // namespace
}  // namespace kelvo
