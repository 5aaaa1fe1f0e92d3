/*
 * Turns an RFC 3339 timestamp into an English date. formatDate hands the text to ParseRfc3339,
 * which reads fixed-width numbers through Digits and checks the day against DaysIn. The time and
 * the offset must be valid too, but they are then dropped and do not shift the date.
 */
#include "util/dates.h"

#include <cstdio>

namespace kelvo {
namespace {

bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// The month must be 1 to 12, since it indexes kDays; the caller tests that first. 1900 is not a
// leap year, 2000 is.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM) and checks every field's range.
bool ParseRfc3339(std::string_view s, int* y, int* mo, int* d) {
  int hh, mm, ss;
  // The length test comes before the single-character reads, so s[4] to s[16] exist; 20 is the
  // shortest form, ending in Z.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &hh) || s[13] != ':' ||
      !Digits(s, 14, 2, &mm) || s[16] != ':' || !Digits(s, 17, 2, &ss))
    return false;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > DaysIn(*y, *mo) || hh > 23 || mm > 59 || ss > 59) return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  int oh, om;
  // The offset must end the text exactly, which also keeps s[i + 3] inside it.
  if ((s[i] != '+' && s[i] != '-') || i + 6 != s.size() || !Digits(s, i + 1, 2, &oh) || s[i + 3] != ':' ||
      !Digits(s, i + 4, 2, &om))
    return false;
  return oh < 24 && om < 60;
}

}  // namespace

std::string formatDate(std::string_view in) {
  if (in.empty()) return "";
  static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
  int y = 1, mo = 1, d = 1;
  // A failed parse may already have stored some of the fields, so all three are set back.
  if (!ParseRfc3339(in, &y, &mo, &d)) y = 1, mo = 1, d = 1;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %d, %04d", kMonths[mo - 1], d, y);
  return buf;
}

}  // namespace kelvo
