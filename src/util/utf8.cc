#include "util/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace kelvo::utf8 {
namespace {

locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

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
    if (width > columns) break;
    pos += n;
  }
  return s.substr(0, pos);
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  locale_t l = Utf8Locale();
  return l ? iswalpha_l(static_cast<wint_t>(r), l) != 0 : true;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  locale_t l = Utf8Locale();
  return l ? (iswalnum_l(static_cast<wint_t>(r), l) && !iswalpha_l(static_cast<wint_t>(r), l)) : false;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r == 0xFEFF) return false;
  locale_t l = Utf8Locale();
  return l ? iswprint_l(static_cast<wint_t>(r), l) != 0 : true;
}

}  // namespace kelvo::utf8
