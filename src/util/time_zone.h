#pragma once
// Calendar arithmetic, the clock and time zones: what "now" and "here" mean to the printers and to calendar
// durations. The tool uses the C library's local time; tests give a zone by its POSIX rule, so nothing they
// print depends on the environment of the process that runs them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvo {

// Calendar fields of an instant as a clock at some UTC offset shows it (proleptic Gregorian calendar).
struct CivilTime {
  int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 is Sunday; ignored where a CivilTime is read
};

// Days since 1970-01-01 of a date. `month` is 1..12; `day` may run past the month (day 32 of January is
// February 1) or below 1.
int64_t DaysFromCivil(int64_t year, int month, int64_t day);
int DaysInMonth(int64_t year, int month);
// `offset` is in seconds east of UTC. Defined for |unix_sec| below 2^60.
CivilTime CivilAt(int64_t unix_sec, int32_t offset);

// The current time; the context carries one so that tests can fix "now".
using Clock = std::function<std::chrono::system_clock::time_point()>;
Clock SystemClock();

// What a zone's clocks show at one instant.
struct ZoneState {
  int32_t offset = 0;        // seconds east of UTC
  std::string abbreviation;  // "CET", "EDT", "+04"; may be empty for the local zone
};

// A time zone, cheap to copy. Either the C library's local time (the process's TZ, else /etc/localtime) or a
// zone given by a POSIX rule, which reads neither the environment nor any file.
class TimeZone {
 public:
  // The C library's local time: what the tool prints in.
  static TimeZone Local();
  // A zone from a POSIX TZ rule: "UTC0", "<+04>-4", "CET-1CEST,M3.5.0,M10.5.0/3". Names are three or more
  // letters, or any of letters, digits, '+' and '-' in angle brackets; offsets are west of UTC as in TZ;
  // a daylight-saving name needs its start and end dates (Jn, n or Mm.w.d, each with an optional /time).
  // The C library reads the same text in TZ the same way, so a subprocess can be given the same zone.
  static Result<TimeZone> FromRule(std::string_view rule);

  // The offset and abbreviation in force at the instant; an error for an instant whose year cannot be held
  // (the C library's limit), with the text "<unix_sec> is not a time that can be shown".
  Result<ZoneState> At(int64_t unix_sec) const;
  // The instant at which the zone's clocks show `local`; fields past their range carry over. The local zone
  // leaves it to mktime with the daylight-saving flag unknown; in a rule zone a time skipped by a change
  // counts in the offset before it, and a time shown twice is the earlier instant.
  Result<int64_t> FromCivil(const CivilTime& local) const;

  struct Rule;  // opaque; public for the rule reader

 private:
  std::shared_ptr<const Rule> rule_;  // null for the C library's local time
};

}  // namespace kelvo
