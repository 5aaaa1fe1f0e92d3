#pragma once
// Every form in which the tool writes a time. Instants are seconds since 1970-01-01T00:00:00Z; forms that
// name a zone take it from the caller (the context's zone), never from the process.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/time_zone.h"

namespace kelvo {

// An RFC 3339 timestamp as a long English date in the timestamp's own offset ("March 5, 2021"). Empty in,
// empty out; a text that does not read as RFC 3339 gives "January 1, 0001".
std::string formatDate(std::string_view in);

// RFC 3339 at the given offset (seconds east of UTC), "Z" for a zero offset, the fraction of a second
// without trailing zeros: "2021-03-05T10:11:12.5+01:00".
std::string FormatRfc3339(int64_t unix_sec, int32_t nsec, int32_t offset);

// The UTC calendar day: "2024-03-05".
std::string FormatUtcDay(int64_t unix_sec);

// The instant on the zone's clock with the abbreviation in force then: "2024-03-05 14:07:09 CET". An error
// when the zone cannot show the instant.
Result<std::string> FormatZoneStamp(int64_t unix_sec, const TimeZone& zone);

// "Tue Mar 5 14:07:09 UTC 2024": a time at its own offset. The offset is named "UTC" when zero, by the
// zone's abbreviation when the zone is at that offset at that instant, and otherwise by itself ("+0200").
std::string FormatBuildStamp(int64_t unix_sec, int32_t offset, const TimeZone& zone);

// Log lines: UTC with milliseconds, "2024-03-05T14:07:09.123Z".
std::string FormatLogStamp(int64_t unix_millis);

}  // namespace kelvo
