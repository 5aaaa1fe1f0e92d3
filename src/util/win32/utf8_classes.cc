// Character classes of code points beyond ASCII on Windows: the C runtime's wide classes, which follow
// Unicode whatever the locale, for the Basic Multilingual Plane; code points above it count as printable
// letters, as the POSIX side does without a UTF-8 locale.
#include <cwctype>

#include "util/utf8.h"

namespace kelvo::utf8 {
namespace {

bool Assigned(char32_t r) {
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return r <= 0x3FFFF || (r >= 0xE0100 && r <= 0xE01EF);
}

}  // namespace

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return r > 0xFFFF ? Assigned(r) : std::iswalpha(static_cast<wint_t>(r)) != 0;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return r <= 0xFFFF && std::iswalnum(static_cast<wint_t>(r)) && !std::iswalpha(static_cast<wint_t>(r));
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r == 0xFEFF) return false;
  if (r == 0xFFFD) return true;  // the replacement character, a symbol some runtimes leave out
  return r > 0xFFFF ? Assigned(r) : std::iswprint(static_cast<wint_t>(r)) != 0;
}

}  // namespace kelvo::utf8
