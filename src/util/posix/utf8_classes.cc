// Character classes of code points beyond ASCII, from the C library in a UTF-8 locale.
#include <locale.h>
#include <wctype.h>

#include "util/utf8.h"

namespace kelvo::utf8 {
namespace {

// Opened once, on first use, and kept from then on. The result is zero when neither locale exists,
// so each caller needs a fallback.
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

// Without a locale every code point beyond ASCII counts as a letter.
bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  locale_t l = Utf8Locale();
  return l ? iswalpha_l(static_cast<wint_t>(r), l) != 0 : true;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  locale_t l = Utf8Locale();
  // Beyond ASCII a digit is what is alphanumeric but not alphabetic.
  return l ? (iswalnum_l(static_cast<wint_t>(r), l) && !iswalpha_l(static_cast<wint_t>(r), l)) : false;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // The byte-order mark is invisible, so it is refused whatever the locale says.
  if (r == 0xFEFF) return false;
  locale_t l = Utf8Locale();
  return l ? iswprint_l(static_cast<wint_t>(r), l) != 0 : true;
}

}  // namespace kelvo::utf8
