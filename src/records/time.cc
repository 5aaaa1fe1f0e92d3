/*
 * Converts between RFC 3339 text and an instant that remembers the offset it was written in. The
 * parser moves one cursor through the text from left to right, checks the range of each group once
 * it is read, and refuses leftover characters. The seconds are stored in UTC, so two texts with
 * different offsets can give the same instant.
 */
#include "records/time.h"

#include <algorithm>

#include "util/strings.h"
#include "util/time_format.h"
#include "util/time_zone.h"

namespace kelvo::records {

std::string Time::Format() const {
  return FormatRfc3339(unix_sec, nsec, offset);
}

Result<Time> ParseTime(std::string_view s) {
  auto fail = [&](const char* what) {
    return Fail(Sprintf("parsing time \"%.*s\": %s", static_cast<int>(s.size()), s.data(), what));
  };
  size_t i = 0;
  // Reads exactly n digits and moves the cursor only when all of them match, so the chained tests
  // below stop at the first group that does not fit.
  auto digits = [&](size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day))
    return fail("invalid date");
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return fail("day out of range");
  if (!lit('T')) return fail("missing 'T' separator");
  if (!digits(2, hour) || !lit(':') || !digits(2, minute) || !lit(':') || !digits(2, second))
    return fail("invalid time of day");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start < 9) nsec = nsec * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return fail("missing fractional seconds");
    // Digits past the ninth are cut off; fewer than nine are scaled up (a multiplication, not a division per
    // digit).
    static constexpr int32_t kScale[] = {1, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    // For ".25" the loop leaves 25 after two digits, and kScale[2] turns it into 250000000.
    nsec *= kScale[std::min<size_t>(i - start, 9)];
  }
  int offset = 0;
  if (lit('Z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om)) return fail("invalid time zone offset");
    if (oh > 23 || om > 59) return fail("time zone offset out of range");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail("missing time zone");
  }
  if (i != s.size()) return fail("extra text after the time");
  Time t;
  // The offset is subtracted to get from local time to UTC: 01:00:00+02:00 gives 3600 - 7200 =
  // -3600, which is 23:00 on the previous day.
  t.unix_sec = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nsec = nsec;
  t.offset = offset;
  return t;
}

}  // namespace kelvo::records
