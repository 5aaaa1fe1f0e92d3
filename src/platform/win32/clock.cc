/*
 * Turns Unix seconds into the local zone's offset and abbreviation, and local calendar fields into
 * Unix seconds, with the C runtime's time functions.
 */
#include "platform/clock.h"

#include <cstdlib>
#include <ctime>

#include "platform/win32/wide.h"

namespace kelvo::platform {

std::optional<LocalZone> LocalZoneAt(int64_t unix_sec) {
  __time64_t t = unix_sec;
  struct tm tm {};
  if (_localtime64_s(&tm, &t) != 0) return std::nullopt;
  // _mkgmtime64 writes to its argument; tm must keep tm_isdst for the abbreviation.
  struct tm copy = tm;
  __time64_t as_utc = _mkgmtime64(&copy);
  if (as_utc == -1) return std::nullopt;
  LocalZone z;
  // Local fields read as UTC, less the true time: 01:00 local at t = 0 gives 3600, so east is
  // positive.
  z.offset = static_cast<int32_t>(as_utc - t);
  if (std::getenv("TZ")) {
    // A TZ rule names its own abbreviations.
    z.abbreviation = _tzname[tm.tm_isdst > 0 ? 1 : 0];
  } else {
    TIME_ZONE_INFORMATION info;
    if (GetTimeZoneInformation(&info) != TIME_ZONE_ID_INVALID)
      z.abbreviation = win32::Utf8(tm.tm_isdst > 0 ? info.DaylightName : info.StandardName);
  }
  return z;
}

std::optional<int64_t> LocalToUnix(int64_t year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets the runtime decide whether daylight time applies on that date.
  tm.tm_isdst = -1;
  __time64_t t = _mktime64(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace kelvo::platform
