#pragma once

namespace kelvo {
// Fixed at build time. kVersion is year.month.patch-build; kBuildDate is RFC 3339 in UTC.
extern const char* const kVersion;
extern const char* const kBuildDate;
}  // namespace kelvo
