// The CSV reader over arbitrary bytes. A read must not depend on the line-end style (LF and CR LF give the
// same records or the same error) nor on a byte-order mark put before a file's text, records read back
// through the writer must come out unchanged, and records made from arbitrary fields must survive writing and
// reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/csv.h"

namespace {

using kelvo::csv::Record;

// Every LF not already preceded by CR becomes CR LF.
std::string ToCrlf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Two shapes cannot come back: a record of one empty field is written as an empty line, which the reader
// skips, and CR LF inside a quoted field reads as LF (a read can give one from CR CR LF).
bool Writable(const std::vector<Record>& records) {
  for (const auto& r : records) {
    if (r.size() == 1 && r[0].empty()) return false;
    for (const auto& f : r)
      if (f.find("\r\n") != std::string::npos) return false;
  }
  return true;
}

std::string WriteAll(const std::vector<Record>& records) {
  std::string out;
  for (const auto& r : records) out += kelvo::csv::FormatRecord(r);
  return out;
}

void CheckReadBack(const std::vector<Record>& records) {
  if (!Writable(records)) return;
  auto again = kelvo::csv::ReadAll(WriteAll(records));
  if (!again || *again != records) __builtin_trap();
}

// Records from raw bytes: 0x00 ends a field, 0x01 a record; every record is cut or padded to the first's
// width.
std::vector<Record> MakeRecords(std::string_view bytes) {
  std::vector<Record> records(1, Record(1));
  for (char c : bytes) {
    if (c == '\0') {
      records.back().emplace_back();
    } else if (c == '\1') {
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  size_t width = records[0].size();
  for (auto& r : records) r.resize(width);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    CheckReadBack(MakeRecords(text));
    return 0;
  }
  auto records = kelvo::csv::ReadAll(text);
  auto crlf = kelvo::csv::ReadAll(ToCrlf(text));
  if (records.has_value() != crlf.has_value()) __builtin_trap();
  // The mark goes, and only the one put there: a text that begins with one keeps it.
  auto marked = kelvo::csv::ReadAll(kelvo::csv::WithoutByteOrderMark("\xEF\xBB\xBF" + std::string(text)));
  if (marked.has_value() != records.has_value()) __builtin_trap();
  if (marked ? *marked != *records : marked.error().message != records.error().message) __builtin_trap();
  if (records) {
    if (*records != *crlf) __builtin_trap();
    for (const auto& r : *records)
      if (r.size() != records->front().size()) __builtin_trap();
    CheckReadBack(*records);
  } else {
    const std::string& m = records.error().message;
    if (m != crlf.error().message) __builtin_trap();
    if (m.rfind("parse error on line ", 0) != 0 && m.rfind("record on line ", 0) != 0) __builtin_trap();
  }
  return 0;
}
