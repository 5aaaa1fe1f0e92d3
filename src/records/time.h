#pragma once
// An instant with the UTC offset it was written in, to nanosecond precision. The zero value is
// 0001-01-01T00:00:00Z, the value of a time field the server left out.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvo::records {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z of the instant; the default is the zero time.
  int64_t unix_sec = kZeroUnix;
  int32_t nsec = 0;    // 0..999999999
  int32_t offset = 0;  // seconds east of UTC, used only for writing

  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  bool IsZero() const { return unix_sec == kZeroUnix && nsec == 0; }
  // Same instant, whatever the offsets.
  bool Equal(const Time& o) const { return unix_sec == o.unix_sec && nsec == o.nsec; }
  bool Before(const Time& o) const {
    return unix_sec < o.unix_sec || (unix_sec == o.unix_sec && nsec < o.nsec);
  }

  // RFC 3339 with the time's own offset ("Z" for a zero offset) and fractional seconds without trailing
  // zeros.
  std::string Format() const;
};

// Reads RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00"). Errors name the text and the failing part.
Result<Time> ParseTime(std::string_view text);

}  // namespace kelvo::records
