/*
 * Reads and writes comma-separated records and turns the bytes of a list file into UTF-8 text.
 * FileText deals with the encoding and should run before the text is given to a Reader, which
 * hands out one record per call; ReadAll collects them until the end or the first error. The
 * Reader consumes its text line by line and keeps the line counter, the expected field count and a
 * buffer for rewritten CR LF lines between calls. Errors carry the line where the record began
 * and, for quoting problems, the exact position.
 */
#include "util/csv.h"

#include <algorithm>

#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::csv {
namespace {

constexpr const char* kBareQuote = "bare \" in non-quoted-field";
constexpr const char* kQuote = "extraneous or missing \" in quoted-field";

// White space as Unicode defines it.
bool IsSpace(char32_t r) {
  return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// Leading white space also forces quotes, so that a reader that trims fields does not lose it. The
// empty case returns early because there is no first character to decode.
bool NeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  char32_t first;
  utf8::Decode(field, 0, &first);
  return IsSpace(first);
}

// Length of the line feed at the end of a line, 0 or 1; a line whose whole size equals this is
// blank.
size_t LengthNL(std::string_view s) {
  return !s.empty() && s.back() == '\n' ? 1 : 0;
}

// Both line numbers are given only when a quoted field has carried the record past its first line.
std::unexpected<Error> ParseError(int start_line, int line, size_t column, const char* what) {
  if (start_line != line)
    return Fail(
        Sprintf("record on line %d; parse error on line %d, column %zu: %s", start_line, line, column, what));
  return Fail(Sprintf("parse error on line %d, column %zu: %s", line, column, what));
}

}  // namespace

std::string FormatRecord(const Record& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    if (!NeedsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside a quoted field is doubled: a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

// The next line with its line feed (CR LF read as LF; a CR ending the text is dropped). Every call counts a
// line, the one that finds the end of the text too, so that errors name lines as the user counts them.
bool Reader::NextLine(std::string_view* line) {
  ++line_;
  if (rest_.empty()) {
    *line = {};
    return false;
  }
  size_t nl = rest_.find('\n');
  size_t len = nl == std::string_view::npos ? rest_.size() : nl + 1;
  std::string_view l = rest_.substr(0, len);
  rest_.remove_prefix(len);
  if (nl == std::string_view::npos) {
    if (l.back() == '\r') l.remove_suffix(1);
  } else if (l.size() >= 2 && l[l.size() - 2] == '\r') {
    // The line is rebuilt in a member because a view cannot leave out the CR in the middle. The
    // returned view therefore lasts only until the next CR LF line is read.
    crlf_line_.assign(l.substr(0, l.size() - 2));
    crlf_line_ += '\n';
    l = crlf_line_;
  }
  *line = l;
  return true;
}

Result<std::optional<Record>> Reader::Next() {
  std::string_view line;
  do {
    if (!NextLine(&line)) return std::nullopt;
  } while (line.size() == LengthNL(line));  // blank

  const int start_line = line_;
  int pos_line = line_;
  size_t col = 1;
  Record rec;
  while (true) {
    // An empty line here means that the text ended right after a comma, which yields one last
    // empty field.
    if (line.empty() || line[0] != '"') {
      size_t comma = line.find(',');
      std::string_view field = comma == std::string_view::npos ? line.substr(0, line.size() - LengthNL(line))
                                                               : line.substr(0, comma);
      // Quotes are allowed only around a whole field. For a"b the error names column 2, since col
      // is 1 and q is 1.
      if (size_t q = field.find('"'); q != std::string_view::npos)
        return ParseError(start_line, line_, col + q, kBareQuote);
      rec.emplace_back(field);
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
      col += comma + 1;
      continue;
    }
    // Quoted: runs to the closing quote, across line ends.
    line.remove_prefix(1);
    ++col;
    std::string field;
    bool record_done = false;
    while (true) {
      size_t q = line.find('"');
      if (q != std::string_view::npos) {
        field.append(line.substr(0, q));
        line.remove_prefix(q + 1);
        col += q + 1;
        // Two quotes in a row stand for one quote in the value, and the field goes on.
        if (!line.empty() && line[0] == '"') {
          field += '"';
          line.remove_prefix(1);
          ++col;
          continue;
        }
        if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          ++col;
          break;
        }
        // Nothing but the line end follows the closing quote, so this was the last field of the
        // record.
        if (line.size() == LengthNL(line)) {
          record_done = true;
          break;
        }
        // col is already one past the quote, so col - 1 names the quote itself: 3 for "a"b.
        return ParseError(start_line, line_, col - 1, kQuote);
      }
      if (line.empty()) return ParseError(start_line, pos_line, col, kQuote);  // the text ended inside
      // The text is copied before the next read, because line may point into crlf_line_, which
      // NextLine can overwrite.
      field.append(line);
      col += line.size();
      // At the end of the text line comes back empty and the next pass reports the missing quote.
      // pos_line and col are left alone then, so the error names the last real line although line_
      // has moved on.
      NextLine(&line);
      if (!line.empty()) {
        ++pos_line;
        col = 1;
      }
    }
    rec.push_back(std::move(field));
    if (record_done) break;
  }

  // The first record sets the number of fields that later records must have.
  if (fields_ == 0) {
    fields_ = rec.size();
  } else if (rec.size() != fields_) {
    return RecordError(start_line, "wrong number of fields");
  }
  record_line_ = start_line;
  return rec;
}

std::unexpected<Error> RecordError(int line, std::string_view what) {
  return Fail(Sprintf("record on line %d: %.*s", line, static_cast<int>(what.size()), what.data()));
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

namespace {

constexpr const char* kAskUtf8 = "save it as UTF-8";

// The text after a UTF-16 byte-order mark, as UTF-8.
Result<std::string> FromUtf16(std::string_view bytes, bool big_endian) {
  auto fail = [](const std::string& why) {
    return Fail("the list is UTF-16 (it starts with a byte-order mark) but " + why + ": " + kAskUtf8);
  };
  if (bytes.size() % 2) return fail("its length is an odd number of bytes");
  auto unit = [&](size_t i) -> char32_t {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended where char is
    // signed.
    auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // A high surrogate needs a whole unit after it. The units D83D DE00 give 0x10000 + 0xF400 +
    // 0x200 = 0x1F600, and the extra step of 2 skips the second one.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::Append(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Bytes counted from 1 at the start of the file, the mark included.
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return fail("byte " + std::to_string(i + 3) + " holds half of a surrogate pair");
    utf8::Append(out, cp);
  }
  return out;
}

// NUL in every other place of the first bytes (at least every second pair of them), and nowhere else: ASCII
// in UTF-16 without a mark. A few bytes are too few to tell; a stray NUL is the name check's to report.
bool LooksLikeUtf16(std::string_view bytes) {
  // Looks at 512 bytes at most, rounded down to an even count so that both positions of each pair
  // are sampled equally.
  size_t n = std::min<size_t>(bytes.size(), 512) & ~size_t{1};
  if (n < 8) return false;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] == '\0') ++(i % 2 ? odd : even);
  size_t pairs = n / 2;
  // NULs at odd positions point to little-endian text, at even ones to big-endian. With 8 bytes
  // there are 4 pairs, so two NULs on one side are enough if the other side has none.
  return (even == 0 && odd * 2 >= pairs) || (odd == 0 && even * 2 >= pairs);
}

}  // namespace

Result<std::string> FileText(std::string bytes) {
  std::string_view view(bytes);
  // The marks are tested before the guess, since marked UTF-16 can be converted while unmarked
  // text is only reported.
  if (view.starts_with("\xFF\xFE")) return FromUtf16(view.substr(2), false);
  if (view.starts_with("\xFE\xFF")) return FromUtf16(view.substr(2), true);
  if (LooksLikeUtf16(view))
    return Fail(
        std::string("the list looks like UTF-16 without a byte-order mark (NUL in every other byte): ") +
        kAskUtf8);
  if (view.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  return bytes;
}

Result<std::vector<Record>> ReadAll(std::string_view text) {
  Reader reader(text);
  std::vector<Record> records;
  while (true) {
    auto rec = reader.Next();
    if (!rec) return std::unexpected(rec.error());
    // A successful result without a record marks the end of the text. On an error the records read
    // so far are dropped.
    if (!*rec) return records;
    records.push_back(std::move(**rec));
  }
}

}  // namespace kelvo::csv
