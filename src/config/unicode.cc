/*
 * Converts between UTF-8 bytes and code points and classifies characters. ASCII is answered by
 * plain range checks; the rest goes to a C library locale that is looked up once. Nothing here
 * fails: bad bytes and a missing locale have fixed fallback answers.
 */
#include "config/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace kelvo::config::unicode {
namespace {

// Classification of non-ASCII code points comes from the C library's UTF-8 locale, independent of the
// process locale. Without it every non-ASCII code point counts as a letter and printable.
locale_t Utf8Locale() {
  // Created on first use and kept for the life of the process. It is null if neither name exists,
  // so callers test it.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

// The caller must keep pos below s.size(), since the first byte is read unchecked. Returning 1 for
// bad input lets a loop resume at the next byte.
size_t Decode(std::string_view s, size_t pos, char32_t* r) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char c = b(0);
  *r = kInvalid;
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  size_t n;
  char32_t v, min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  if (pos + n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 1;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
    v = (v << 6) | (b(i) & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  *r = v;
  return n;
}

// Expects a valid code point; surrogates and values above 0x10FFFF are not filtered.
void Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  locale_t l = Utf8Locale();
  return l ? iswalpha_l(static_cast<wint_t>(r), l) != 0 : true;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  locale_t l = Utf8Locale();
  // Alphanumeric but not alphabetic leaves the digits.
  return l ? (iswalnum_l(static_cast<wint_t>(r), l) && !iswalpha_l(static_cast<wint_t>(r), l)) : false;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // The byte-order mark is refused before the locale or the fallback gets a say.
  if (r == 0xFEFF) return false;
  locale_t l = Utf8Locale();
  return l ? iswprint_l(static_cast<wint_t>(r), l) != 0 : true;
}

}  // namespace kelvo::config::unicode
