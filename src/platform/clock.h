#pragma once
// The local time zone as the C library sees it (TZ, the system's zone).
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::platform {

struct LocalZone {
  int32_t offset = 0;        // seconds east of UTC
  std::string abbreviation;  // "CET"; on Windows the zone's name as the C library gives it
};

// The zone in force at `unix_sec`, or nothing when the C library cannot show that time.
std::optional<LocalZone> LocalZoneAt(int64_t unix_sec);
// The time a local calendar time names (mktime, daylight saving time left to the C library), or nothing.
std::optional<int64_t> LocalToUnix(int64_t year, int month, int day, int hour, int minute, int second);

}  // namespace kelvo::platform
