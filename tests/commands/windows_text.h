#pragma once
// Text as Windows tools save it: UTF-16 (Windows PowerShell 5.1's `>` and `Out-File` write it little-endian,
// with a byte-order mark).
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace kelvo::testing {

// `utf8` (valid) as UTF-16, little- or big-endian, with or without a byte-order mark.
inline std::string Utf16(std::string_view utf8, bool big_endian = false, bool mark = true) {
  std::string out;
  auto unit = [&](char32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  if (mark) unit(0xFEFF);
  for (size_t at = 0; at < utf8.size();) {
    char32_t cp = 0;
    size_t n = utf8::DecodeValid(utf8, at, &cp);
    at += n ? n : 1;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace kelvo::testing
