#include "util/table.h"

#include <algorithm>

#include "util/utf8.h"

namespace kelvo {

void TableWriter::Write(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\t':
      case '\v':
        EndCell();
        break;
      case '\n':
      case '\f': {
        EndCell();
        size_t cells = lines_.back().size();
        lines_.emplace_back();
        // A line of one cell is in no column, so nothing above it can affect what follows.
        if (c == '\f' || cells == 1) FormatAll();
        break;
      }
      default:
        cell_ += c;
    }
  }
}

void TableWriter::AddRow(const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) Write("\t");
    Write(cells[i]);
  }
  Write("\n");
}

std::string TableWriter::Flush() {
  // An empty unterminated cell is not a cell: "a\t" at the end leaves "a" as the line's last cell.
  if (!cell_.empty()) EndCell();
  FormatAll();
  std::string out = std::move(out_);
  out_.clear();
  return out;
}

void TableWriter::EndCell() {
  size_t width = utf8::CountCodePoints(cell_);
  lines_.back().push_back(Cell{std::move(cell_), width});
  cell_.clear();
}

void TableWriter::FormatAll() {
  Format(0, lines_.size());
  lines_.assign(1, Line{});
}

// Lays out lines [line0, line1), all of which have a cell in each of the enclosing columns: finds each block
// of consecutive lines that also have a cell in the next column, measures it, and recurses into it.
void TableWriter::Format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t at = line0; at < line1; ++at) {
    // The last cell of a line is not in a column.
    if (column + 1 >= lines_[at].size()) continue;
    WriteLines(line0, at);
    line0 = at;
    size_t width = 0;
    for (; at < line1 && column + 1 < lines_[at].size(); ++at)
      width = std::max(width, lines_[at][column].width + 1);
    widths_.push_back(width);
    Format(line0, at);
    widths_.pop_back();
    line0 = at;
  }
  WriteLines(line0, line1);
}

void TableWriter::WriteLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      out_ += line[j].text;
      if (j < widths_.size()) out_.append(widths_[j] - line[j].width, ' ');
    }
    // The last line is the one still open: it has no line feed yet.
    if (i + 1 < lines_.size()) out_ += '\n';
  }
}

}  // namespace kelvo
