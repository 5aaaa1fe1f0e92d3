/*
 * Turns timestamps into several text forms. formatDate starts from RFC 3339 text, which
 * ParseRfc3339 checks field by field. The other formatters start from Unix time, which CivilAt
 * splits into calendar fields at a given offset before Sprintf lays them out. FormatZoneStamp and
 * FormatBuildStamp also ask a TimeZone which offset and abbreviation hold at that moment.
 */
#include "util/time_format.h"

#include <cstdio>
#include <cstdlib>

#include "util/strings.h"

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

// Reads YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM) and checks every field's range.
bool ParseRfc3339(std::string_view s, int* y, int* mo, int* d) {
  int hh, mm, ss;
  // Digits refuses a text shorter than four characters; the length test then covers every index up
  // to 19 before it is read.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &hh) || s[13] != ':' ||
      !Digits(s, 14, 2, &mm) || s[16] != ':' || !Digits(s, 17, 2, &ss))
    return false;
  // The month is tested before DaysInMonth is called with it. A leap second, written :60, is
  // refused.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > DaysInMonth(*y, *mo) || hh > 23 || mm > 59 || ss > 59)
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  int oh, om;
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
  // Fields read before a failure are still set, so the fallback writes all three again:
  // 2021-13-01T00:00:00Z would otherwise leave 13 to index kMonths.
  if (!ParseRfc3339(in, &y, &mo, &d)) y = 1, mo = 1, d = 1;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %d, %04d", kMonths[mo - 1], d, y);
  return buf;
}

std::string FormatRfc3339(int64_t unix_sec, int32_t nsec, int32_t offset) {
  CivilTime c = CivilAt(unix_sec, offset);
  std::string out = Sprintf("%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                            c.hour, c.minute, c.second);
  if (nsec != 0) {
    // Nine digits keep the leading zeros: 120000000 becomes .12 and 5000 becomes .000005. nsec is
    // not zero here, so the trimming stops at a nonzero digit.
    std::string frac = Sprintf("%09d", nsec);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is taken off first so that it is written once: -12600 gives 3 and 30, hence -03:30.
    int off = offset < 0 ? -offset : offset;
    out += Sprintf("%c%02d:%02d", offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

std::string FormatUtcDay(int64_t unix_sec) {
  CivilTime c = CivilAt(unix_sec, 0);
  return Sprintf("%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
}

Result<std::string> FormatZoneStamp(int64_t unix_sec, const TimeZone& zone) {
  auto z = zone.At(unix_sec);
  if (!z) return std::unexpected(z.error());
  CivilTime c = CivilAt(unix_sec, z->offset);
  return Sprintf("%04lld-%02d-%02d %02d:%02d:%02d %s", static_cast<long long>(c.year), c.month, c.day, c.hour,
                 c.minute, c.second, z->abbreviation.c_str());
}

std::string FormatBuildStamp(int64_t unix_sec, int32_t offset, const TimeZone& zone) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The abbreviation is used only when the zone has the stamp's own offset at that moment. A
  // failed look-up, another offset or an empty abbreviation falls back to digits, so 19800 gives
  // +0530.
  std::string name;
  if (offset == 0) {
    name = "UTC";
  } else if (auto z = zone.At(unix_sec); z && z->offset == offset && !z->abbreviation.empty()) {
    name = z->abbreviation;
  } else {
    int minutes = std::abs(offset) / 60;
    name = Sprintf("%c%02d%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  CivilTime c = CivilAt(unix_sec, offset);
  return Sprintf("%s %s %d %02d:%02d:%02d %s %04lld", kDays[c.weekday], kMonths[c.month - 1], c.day, c.hour,
                 c.minute, c.second, name.c_str(), static_cast<long long>(c.year));
}

std::string FormatLogStamp(int64_t unix_millis) {
  int64_t secs = unix_millis / 1000;
  int ms = static_cast<int>(unix_millis % 1000);
  // Division rounds towards zero, so times before 1970 can leave a negative remainder: -1 becomes
  // second -1 and 999 milliseconds, printed as 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  CivilTime c = CivilAt(secs, 0);
  return Sprintf("%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(c.year), c.month, c.day,
                 c.hour, c.minute, c.second, ms);
}

}  // namespace kelvo
