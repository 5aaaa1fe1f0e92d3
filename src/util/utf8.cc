/*
 * Repairs, checks, counts and measures UTF-8 text, with the header's decoder setting each step.
 * Functions that must tell bad bytes apart use DecodeValid and its 0; the others use Decode, which
 * moves on by at least one byte, so their loops end on any input.
 */
#include "util/utf8.h"

namespace kelvo::utf8 {

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    out.append(s.substr(run, i - run));
    if (i == s.size()) break;
    char32_t cp;
    size_t n = DecodeValid(s, i, &cp);
    if (n == 0) {
      // Only one byte is skipped, so a truncated sequence such as E2 82 yields two replacements.
      Append(out, kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool IsValid(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = DecodeValid(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t CountCodePoints(std::string_view s) {
  size_t count = 0;
  char32_t cp;
  for (size_t i = 0; i < s.size(); ++count) i += Decode(s, i, &cp);
  return count;
}

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    i += Decode(s, i, &cp);
    width += static_cast<size_t>(Width(cp));
  }
  return width;
}

std::string_view CutToWidth(std::string_view s, size_t columns) {
  size_t width = 0, pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    size_t n = Decode(s, pos, &cp);
    width += static_cast<size_t>(Width(cp));
    // Tested before `pos` moves, so the character that overflows is left out.
    if (width > columns) break;
    pos += n;
  }
  return s.substr(0, pos);
}

}  // namespace kelvo::utf8
