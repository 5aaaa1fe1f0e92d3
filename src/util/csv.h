#pragma once
// Comma-separated values (RFC 4180), written and read.
//
// Writing: records end with a line feed; a field is quoted only when it holds a comma, a double quote, a
// carriage return or a line feed, or begins with white space; quotes inside are doubled.
//
// Reading: quoted fields may hold commas, doubled quotes and line ends; CR LF reads as LF; blank lines are
// skipped; every record must have as many fields as the first. Errors name the line (and column, counted in
// bytes from 1) as users see them, for example "record on line 3: wrong number of fields" or
// "parse error on line 2, column 4: bare \" in non-quoted-field".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kelvo::csv {

using Record = std::vector<std::string>;

// One record with its line feed.
std::string FormatRecord(const Record& fields);

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}
  // The next record, nullopt at the end of the text, or the first syntax error.
  Result<std::optional<Record>> Next();
  // The line on which the record Next returned last begins, as its errors count lines.
  int RecordLine() const { return record_line_; }

 private:
  bool NextLine(std::string_view* line);

  std::string_view rest_;
  int line_ = 0;  // lines read so far
  int record_line_ = 0;
  size_t fields_ = 0;      // fields per record, set by the first record
  std::string crlf_line_;  // a line whose CR LF became LF
};

// Every record of the text.
Result<std::vector<Record>> ReadAll(std::string_view text);

// A file's text without the UTF-8 byte-order mark some editors put at its start (one; a second is data), so
// that the first name does not begin with it. Only for whole files: a flag value keeps every byte.
std::string_view WithoutByteOrderMark(std::string_view text);

// A list file's bytes as the readers take them: UTF-8 without its byte-order mark (above); text that starts
// with a UTF-16 LE or BE byte-order mark (Windows PowerShell 5.1's `>` and `Out-File`) decoded to UTF-8. Text
// without a mark whose first bytes have NUL in every other place is UTF-16 all the same and refused, as is
// UTF-16 that does not decode, each with a message asking for UTF-8.
Result<std::string> FileText(std::string bytes);

// The error of a record that reads but cannot be used, in the reader's words: "record on line 3: what".
std::unexpected<Error> RecordError(int line, std::string_view what);

}  // namespace kelvo::csv
