// Time stamps over arbitrary text. A parsed time must hold the calendar fields it was read from, agree with
// the C library's timegm on the instant, print in a form that parses back to the same instant, offset and
// text, and give the long date that the separate date printer gives. NullTime decodes exactly what the parser
// accepts.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "records/nullable.h"
#include "records/time.h"
#include "util/strings.h"
#include "util/time_format.h"
#include "util/time_zone.h"

namespace {

using kelvo::records::Time;

int Num(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

void CheckParsed(std::string_view s, const Time& t) {
  // The parser read at least "YYYY-MM-DDTHH:MM:SS" and a zone.
  if (s.size() < 20) __builtin_trap();
  int year = Num(s, 0, 4), month = Num(s, 5, 2), day = Num(s, 8, 2);
  int hour = Num(s, 11, 2), minute = Num(s, 14, 2), second = Num(s, 17, 2);

  auto c = kelvo::CivilAt(t.unix_sec, t.offset);
  if (c.year != year || c.month != month || c.day != day || c.hour != hour || c.minute != minute ||
      c.second != second)
    __builtin_trap();

  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  if (static_cast<int64_t>(timegm(&tm)) - t.offset != t.unix_sec) __builtin_trap();
  if (t.nsec < 0 || t.nsec > 999999999) __builtin_trap();

  // The fraction: its first nine digits, scaled to nanoseconds.
  size_t i = 19;
  int64_t nsec = 0;
  if (s[i] == '.') {
    int digits = 0;
    for (++i; s[i] >= '0' && s[i] <= '9'; ++i)
      if (digits++ < 9) nsec = nsec * 10 + (s[i] - '0');
    for (; digits < 9; ++digits) nsec *= 10;
  }
  if (nsec != t.nsec) __builtin_trap();
  int offset = 0;
  if (s[i] != 'Z') offset = (s[i] == '-' ? -1 : 1) * (Num(s, i + 1, 2) * 3600 + Num(s, i + 4, 2) * 60);
  if (offset != t.offset) __builtin_trap();

  // A text already in the printed form (a fraction of at most nine digits without trailing zeros, "Z" for a
  // zero offset) prints as itself.
  bool canonical = offset != 0 || s[i] == 'Z';
  if (s[19] == '.') canonical = canonical && i - 20 <= 9 && s[i - 1] != '0';
  if (canonical && t.Format() != s) __builtin_trap();

  std::string text = t.Format();
  auto again = kelvo::records::ParseTime(text);
  if (!again || !again->Equal(t) || again->offset != t.offset || again->Format() != text) __builtin_trap();
  if (t.Before(*again) || again->Before(t)) __builtin_trap();

  static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
  if (kelvo::formatDate(s) != kelvo::Sprintf("%s %d, %04d", kMonths[month - 1], day, year)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto t = kelvo::records::ParseTime(s);
  if (t) {
    CheckParsed(s, *t);
  } else {
    if (t.error().message.rfind("parsing time \"", 0) != 0) __builtin_trap();
    // The date printer also takes a lower-case "t" and "z"; with those made upper case it must refuse the
    // same texts.
    std::string upper(s);
    if (upper.size() > 10 && upper[10] == 't') upper[10] = 'T';
    if (!upper.empty() && upper.back() == 'z') upper.back() = 'Z';
    if (kelvo::records::ParseTime(upper)) {
      if (kelvo::formatDate(s) != kelvo::formatDate(upper)) __builtin_trap();
    } else if (kelvo::formatDate(s) != (s.empty() ? "" : "January 1, 0001")) {
      __builtin_trap();
    }
  }

  // NullTime from the same text as a JSON string: valid exactly when the text parses, written back as
  // printed.
  kelvo::records::NullTime nt;
  auto r = kelvo::records::FromJson(nlohmann::json(std::string(s)), nt);
  if (r.has_value() != t.has_value() || nt.Valid != t.has_value()) __builtin_trap();
  if (!r && r.error().message != t.error().message) __builtin_trap();
  if (t) {
    if (!nt.Time.Equal(*t) || kelvo::records::ToJson(nt) != t->Format()) __builtin_trap();
    kelvo::records::NullTime back;
    if (!kelvo::records::FromJson(nlohmann::json(t->Format()), back) || !back.Equal(nt)) __builtin_trap();
  } else if (!nt.Time.IsZero() || !kelvo::records::ToJson(nt).is_null()) {
    __builtin_trap();
  }
  return 0;
}
