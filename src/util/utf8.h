#pragma once
// UTF-8 decoding, the one rule for every reader and writer of text: a sequence is valid when it is the
// shortest form of a code point up to U+10FFFF that is not a surrogate. Anything else is taken one byte at a
// time, each byte standing for U+FFFD (the server's decoders do the same, so lengths and replacements agree
// with it).
//
// The decoder is inline: the source-list reader calls it for every non-ASCII byte of large answers.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid sequence at p (p < end) with its code point in *cp, or 0 when p does not start one.
inline size_t DecodeValid(const unsigned char* p, const unsigned char* end, char32_t* cp) {
  unsigned c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  char32_t v, min;
  if ((c & 0xE0) == 0xC0)
    n = 2, v = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, v = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, v = c & 0x07, min = 0x10000;
  else
    return 0;
  if (static_cast<size_t>(end - p) < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

inline size_t DecodeValid(std::string_view s, size_t pos, char32_t* cp) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return DecodeValid(p + pos, p + s.size(), cp);
}

// The code point at s[pos] (pos < size) and its length; a byte that starts no valid sequence reads as
// U+FFFD of length 1. A U+FFFD actually written in the text has length 3, which tells the two apart.
inline size_t Decode(std::string_view s, size_t pos, char32_t* cp) {
  size_t n = DecodeValid(s, pos, cp);
  if (n == 0) {
    *cp = kReplacement;
    return 1;
  }
  return n;
}

// Appends a code point (a Unicode scalar value) in UTF-8.
inline void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text with every byte that starts no valid sequence (encoded surrogates included) replaced by U+FFFD.
std::string ToValid(std::string_view s);
bool IsValid(std::string_view s);
// Code points in s, an invalid byte counting as one.
size_t CountCodePoints(std::string_view s);

// The columns a terminal gives a code point: 0 for combining marks, format characters (zero-width space and
// joiner, bidirectional marks; not the soft hyphen), the jamo that join a Hangul syllable, and controls
// (callers show those some other way first); 2 for East Asian wide and fullwidth characters; 1 for the rest,
// ambiguous-width and unassigned ones included. From the Unicode tables (utf8_width.cc), never the C
// library's locale.
int Width(char32_t cp);
// The columns of s; an invalid byte counts as U+FFFD, one column, as terminals show it.
size_t DisplayWidth(std::string_view s);
// The longest start of s that fits in `columns`: a wide character that would cross the edge is left out,
// the marks that follow the last character kept are kept with it.
std::string_view CutToWidth(std::string_view s, size_t columns);

// Classification of code points; non-ASCII ones through the C library's UTF-8 locale (independent of the
// process locale). Without such a locale every non-ASCII code point counts as a letter and printable.
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);
bool IsPrint(char32_t r);  // U+FEFF is never printable

}  // namespace kelvo::utf8
