/*
 * Converts between Unix time and local calendar time through localtime_r and mktime, with an empty
 * optional when the C library reports failure.
 */
#include "platform/clock.h"

#include <time.h>

namespace kelvo::platform {

std::optional<LocalZone> LocalZoneAt(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return LocalZone{static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

std::optional<int64_t> LocalToUnix(int64_t year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace kelvo::platform
