/*
 * Turns instants into calendar fields and back, either under the C library's local time or under a
 * POSIX TZ rule parsed here. The calendar core maps dates to day counts from 1970 and back.
 * RuleParser fills a Rule, which FromRule stores in a TimeZone, and At picks the offset in force
 * by working out the clock changes around the instant. FromCivil goes the other way: it tries the
 * rule's offsets and asks At which of them holds. A zone without a rule hands both questions to
 * the platform layer.
 */
#include "util/time_zone.h"

#include <algorithm>
#include <climits>

#include "platform/clock.h"
#include "util/strings.h"

namespace kelvo {
namespace {

// Rounds toward minus infinity, where "/" rounds toward zero. The second before the epoch must
// fall on the day before: FloorDiv(-1, 86400) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool IsLeap(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// localtime and mktime keep the year less 1900 in an int; the rule zones keep the same limit so that both
// forms refuse the same instants.
bool ShowableYear(int64_t year) {
  return year - 1900 >= INT_MIN && year - 1900 <= INT_MAX;
}
// Keeps sums of an instant, an offset and a change time well inside int64_t. The year limit is far
// tighter, so this bound refuses nothing that could otherwise be shown.
constexpr int64_t kCivilLimit = int64_t{1} << 60;

Error NotShowable(int64_t unix_sec) {
  return Error{Sprintf("%lld is not a time that can be shown", static_cast<long long>(unix_sec))};
}

}  // namespace

// Counts in years that start on March 1, so the leap day comes last and month lengths follow one
// formula. For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, int month, int64_t day) {
  unsigned m = static_cast<unsigned>(month);
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // `day` joins only here, in signed 64-bit arithmetic, which is why values below 1 or past the
  // month's end carry over correctly.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + (day - 1);
}

// `m` must be 1..12, as it indexes the table unchecked.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The inverse of DaysFromCivil, using the same 400-year eras and March-based years. Flooring the
// day first keeps the seconds of the day in 0..86399 for instants before 1970 too.
CivilTime CivilAt(int64_t unix_sec, int32_t offset) {
  int64_t local = unix_sec + offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  CivilTime c;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began the spring before, so the civil
  // year is one higher.
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  return c;
}

Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// ---- Rule zones ------------------------------------------------------------------------------------------

struct TimeZone::Rule {
  // A day of the year on which the clocks change: Jn (1..365, February 29 never counted), n (0..365, counted
  // from zero) or Mm.w.d (weekday d of week w of month m, week 5 being the last).
  struct Change {
    char kind = 'M';
    int a = 0, b = 0, c = 0;
    int32_t time = 7200;  // seconds after local midnight, in the offset before the change
  };
  std::string std_name, dst_name;
  int32_t std_offset = 0;  // east of UTC
  int32_t dst_offset = 0;
  bool has_dst = false;
  Change start, end;

  // The instant of a change in `year`, given the offset in force before it.
  int64_t ChangeAt(const Change& ch, int64_t year, int32_t before) const {
    int64_t day;
    if (ch.kind == 'J') {
      // J60 is March 1 in every year. In a leap year the 60th day is February 29, hence the extra
      // day from there on.
      day = DaysFromCivil(year, 1, ch.a) + (IsLeap(year) && ch.a >= 60 ? 1 : 0);
    } else if (ch.kind == 'n') {
      day = DaysFromCivil(year, 1, 1 + ch.a);
    } else {
      int64_t first = DaysFromCivil(year, ch.a, 1);
      int weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
      // First the month's first matching weekday, then whole weeks. M10.5.0 in 2024: October 1 is
      // a Tuesday, so the first Sunday is the 6th and week 5 gives 34, which the loop brings back
      // to the 27th.
      int dom = 1 + (ch.c - weekday + 7) % 7 + (ch.b - 1) * 7;
      while (dom > DaysInMonth(year, ch.a)) dom -= 7;
      day = first + dom - 1;
    }
    return day * 86400 + ch.time - before;
  }

  // Lists the changes of three years in time order and takes the state set by the last one at or
  // before the instant. No order of start and end within a year is assumed, so rules whose
  // daylight time spans New Year work as well.
  bool InDst(int64_t unix_sec) const {
    int64_t year = CivilAt(unix_sec, std_offset).year;
    // Changes of the neighbouring years too: a change time may push a change across New Year.
    struct Mark {
      int64_t at;
      bool dst;
    };
    Mark marks[6];
    int n = 0;
    for (int64_t y = year - 1; y <= year + 1; ++y) {
      marks[n++] = {ChangeAt(start, y, std_offset), true};
      marks[n++] = {ChangeAt(end, y, dst_offset), false};
    }
    // At one instant an end sorts before a start, so a zone on daylight time all year stays there.
    std::sort(marks, marks + n,
              [](const Mark& x, const Mark& y) { return x.at < y.at || (x.at == y.at && !x.dst && y.dst); });
    bool dst = false;
    for (const Mark& m : marks)
      if (m.at <= unix_sec) dst = m.dst;
    return dst;
  }
};

namespace {

// Reads a rule from left to right without backing up. Each reader advances i_ and returns false
// where the text stops fitting, so after a failure i_ is good only for the position that Bad
// reports.
class RuleParser {
 public:
  explicit RuleParser(std::string_view s) : s_(s) {}

  Result<TimeZone::Rule> Parse() {
    TimeZone::Rule r;
    if (!Name(r.std_name)) return Bad("a zone name of three or more letters");
    int32_t west;
    if (!Offset(&west, 24)) return Bad("an offset from UTC");
    // TZ text counts offsets west of UTC and Rule counts them east: "CET-1" reads as -3600 and is
    // stored as 3600.
    r.std_offset = -west;
    if (AtEnd()) return r;
    if (!Name(r.dst_name)) return Bad("a daylight-saving zone name");
    r.has_dst = true;
    // Without an offset of its own, daylight time is one hour ahead of standard time.
    r.dst_offset = r.std_offset + 3600;
    if (!AtEnd() && Peek() != ',') {
      if (!Offset(&west, 24)) return Bad("a daylight-saving offset");
      r.dst_offset = -west;
    }
    if (AtEnd()) return Bad("the dates of the daylight-saving changes");
    if (!Lit(',') || !Change(r.start) || !Lit(',') || !Change(r.end)) return Bad("a change date");
    if (!AtEnd()) return Bad("the end of the rule");
    return r;
  }

 private:
  std::unexpected<Error> Bad(const char* want) const {
    return Fail(Sprintf("time zone rule \"%.*s\": %s expected at offset %zu", static_cast<int>(s_.size()),
                        s_.data(), want, i_));
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  bool Lit(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++i_;
    return true;
  }
  static bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Name(std::string& out) {
    size_t start = i_;
    if (Lit('<')) {
      while (!AtEnd() && (Alpha(Peek()) || Digit(Peek()) || Peek() == '+' || Peek() == '-')) ++i_;
      out.assign(s_.substr(start + 1, i_ - start - 1));
      return out.size() >= 3 && Lit('>');
    }
    while (!AtEnd() && Alpha(Peek())) ++i_;
    out.assign(s_.substr(start, i_ - start));
    return out.size() >= 3;
  }
  // One to `width` digits, at most `max`.
  bool Number(int* out, int width, int max) {
    size_t start = i_;
    int v = 0;
    while (!AtEnd() && Digit(Peek()) && i_ - start < static_cast<size_t>(width))
      v = v * 10 + (s_[i_++] - '0');
    *out = v;
    // Digits past `width` stay unread and trip the next reader: in "J3650" the 365 is accepted and
    // the comma check then fails on the 0.
    return i_ > start && v <= max;
  }
  // [+-]h[h][:mm[:ss]] with hours up to `max_hours`.
  bool Offset(int32_t* out, int max_hours) {
    int sign = 1;
    if (Lit('-'))
      sign = -1;
    else
      Lit('+');
    int h, m = 0, sec = 0;
    if (!Number(&h, max_hours > 99 ? 3 : 2, max_hours)) return false;
    if (Lit(':')) {
      if (!Number(&m, 2, 59)) return false;
      if (Lit(':') && !Number(&sec, 2, 59)) return false;
    }
    *out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool Change(TimeZone::Rule::Change& ch) {
    if (Lit('J')) {
      ch.kind = 'J';
      if (!Number(&ch.a, 3, 365) || ch.a < 1) return false;
    } else if (Lit('M')) {
      ch.kind = 'M';
      if (!Number(&ch.a, 2, 12) || ch.a < 1 || !Lit('.') || !Number(&ch.b, 1, 5) || ch.b < 1 || !Lit('.') ||
          !Number(&ch.c, 1, 6))
        return false;
    } else {
      ch.kind = 'n';
      if (!Number(&ch.a, 3, 365)) return false;
    }
    // The change's time of day may lie outside the day, up to a week either way.
    if (Lit('/')) return Offset(&ch.time, 167);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

TimeZone TimeZone::Local() {
  return TimeZone();
}

Result<TimeZone> TimeZone::FromRule(std::string_view text) {
  auto rule = RuleParser(text).Parse();
  if (!rule) return std::unexpected(rule.error());
  TimeZone z;
  // The rule is const once stored, so copies of the zone can share it.
  z.rule_ = std::make_shared<const Rule>(std::move(*rule));
  return z;
}

Result<ZoneState> TimeZone::At(int64_t unix_sec) const {
  if (!rule_) {
    auto local = platform::LocalZoneAt(unix_sec);
    if (!local) return std::unexpected(NotShowable(unix_sec));
    return ZoneState{local->offset, std::move(local->abbreviation)};
  }
  if (unix_sec <= -kCivilLimit || unix_sec >= kCivilLimit) return std::unexpected(NotShowable(unix_sec));
  // has_dst must be tested first: without it `start` and `end` keep their defaults, whose month 0
  // is no valid index for DaysInMonth.
  bool dst = rule_->has_dst && rule_->InDst(unix_sec);
  ZoneState z{dst ? rule_->dst_offset : rule_->std_offset, dst ? rule_->dst_name : rule_->std_name};
  if (!ShowableYear(CivilAt(unix_sec, z.offset).year)) return std::unexpected(NotShowable(unix_sec));
  return z;
}

Result<int64_t> TimeZone::FromCivil(const CivilTime& c) const {
  auto fail = [] { return Fail("the date is out of range"); };
  // Carries months into years: month 14 becomes February of the next year, month 0 December of the
  // year before.
  int64_t year = c.year + FloorDiv(c.month - 1, 12);
  int month = static_cast<int>(c.month - 1 - FloorDiv(c.month - 1, 12) * 12) + 1;
  if (!ShowableYear(year)) return fail();
  if (!rule_) {
    auto t = platform::LocalToUnix(year, month, c.day, c.hour, c.minute, c.second);
    if (!t) return fail();
    return *t;
  }
  int64_t local =
      DaysFromCivil(year, month, c.day) * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second;
  const Rule& r = *rule_;
  int64_t t = local - r.std_offset;
  if (r.has_dst) {
    // An offset fits if the zone is really at that offset at the instant it leads to.
    auto holds = [&](int32_t off) {
      auto z = At(local - off);
      return z && z->offset == off;
    };
    bool std_ok = holds(r.std_offset), dst_ok = holds(r.dst_offset);
    // Both offsets fit when an hour repeats, and the larger gives the earlier instant. Neither
    // fits in a skipped hour: 02:30 on 2024-03-31 under the CET/CEST rule takes +1 h, giving 01:30
    // UTC, which the clocks show as 03:30.
    if (std_ok && dst_ok)
      t = local - std::max(r.std_offset, r.dst_offset);
    else if (dst_ok)
      t = local - r.dst_offset;
    else if (!std_ok)
      t = local - std::min(r.std_offset, r.dst_offset);
  }
  if (!At(t)) return fail();
  return t;
}

}  // namespace kelvo
