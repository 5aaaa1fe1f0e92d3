#pragma once
// Aligned columns for the human listings.
//
// Text is given with a tab after each cell and a line feed after each line (AddRow does that for a list of
// cells). A cell followed by a tab belongs to a column; the text after a line's last tab does not, so it is
// neither padded nor counted in any width. A column runs down consecutive lines that have a cell in it: a
// line with fewer tabs ends the column there, and a line with no tab at all ends every column, so the lines
// below it are laid out on their own. Each column is as wide as its widest cell, counted in code points (a
// byte that is not UTF-8 counts as one), plus one space; cells are left-aligned and padded with spaces. A
// vertical tab acts as a tab, and a form feed ends the line and every column, and is written as a line feed.
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

class TableWriter {
 public:
  void Write(std::string_view text);
  // The cells joined by tabs, then a line feed.
  void AddRow(const std::vector<std::string>& cells);
  // The laid-out text of everything written so far; the writer starts over. Text after the last line feed
  // is laid out with the rest and written without a line end.
  std::string Flush();

 private:
  struct Cell {
    std::string text;
    size_t width;  // in code points
  };
  using Line = std::vector<Cell>;

  void EndCell();
  void FormatAll();
  void Format(size_t line0, size_t line1);
  void WriteLines(size_t line0, size_t line1);

  std::vector<Line> lines_{1};
  std::string cell_;
  std::vector<size_t> widths_;  // of the enclosing columns while formatting
  std::string out_;
};

}  // namespace kelvo
