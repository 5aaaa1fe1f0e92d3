#pragma once
// Configuration values with a text syntax of their own. Each type parses with UnmarshalText, which the file
// reader and the environment overrides call with the raw value; parse errors carry their full message.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/strings.h"
#include "util/time_zone.h"

namespace kelvo::config {

// ---- Durations -------------------------------------------------------------------------------------

// What calendar durations ("30d") are counted on: the caller's clock and zone (the tool's context), never
// the process's where a caller has them.
struct Calendar {
  Clock now = SystemClock();
  TimeZone zone = TimeZone::Local();
};

// Nanoseconds. "30d" counts calendar days from `now` on the zone's calendar (23 or 25 hours across a DST
// change); everything else is the standard form: an optional sign and numbers with units ns, us (µs), ms,
// s, m, h. Without `now` and a zone, the system clock and local time.
Result<int64_t> ParseDuration(std::string_view text, std::chrono::system_clock::time_point now,
                              const TimeZone& zone);
Result<int64_t> ParseDuration(std::string_view text);
// The standard printed form: 1h0m0s, 1m5s, 300ms, 0s.
std::string FormatDuration(int64_t ns);

class Duration {
 public:
  Duration() = default;
  explicit Duration(int64_t ns) : ns_(ns) {}
  // On error the value becomes zero. Without a calendar, "30d" counts on the system clock and local time.
  Result<void> UnmarshalText(std::string_view text, const Calendar* calendar = nullptr);
  Result<void> Set(std::string_view text) { return UnmarshalText(text); }
  std::string String() const { return FormatDuration(ns_); }
  int64_t Nanoseconds() const { return ns_; }
  bool operator==(const Duration&) const = default;

 private:
  int64_t ns_ = 0;
};

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// ---- Sizes -----------------------------------------------------------------------------------------

// Digits followed by an optional unit (B, KB, kilobyte, M, mb, ...; powers of 1024). On overflow the
// error is returned together with the largest value in *overflow_value when given.
Result<uint64_t> ParseSize(std::string_view text, uint64_t* overflow_value = nullptr);
std::string FormatSize(uint64_t bytes);  // 0B, 100MB, 1536B

class ByteSize {
 public:
  ByteSize() = default;
  explicit ByteSize(uint64_t bytes) : bytes_(bytes) {}
  Result<void> UnmarshalText(std::string_view text);
  std::string MarshalText() const { return FormatSize(bytes_); }
  uint64_t Bytes() const { return bytes_; }
  bool operator==(const ByteSize&) const = default;

 private:
  uint64_t bytes_ = 0;
};

class MemoryCacheSizeSetting {
 public:
  MemoryCacheSizeSetting() = default;
  explicit MemoryCacheSizeSetting(uint64_t bytes) : size_(bytes) {}
  Result<void> UnmarshalText(std::string_view text) { return size_.UnmarshalText(text); }
  std::string MarshalText() const { return size_.MarshalText(); }
  uint64_t Bytes() const { return size_.Bytes(); }
  uint64_t Counters() const { return Bytes() / 3145728 * 10 + 2000; }
  uint64_t MaxFileSize() const { return Bytes() / 10; }

 private:
  ByteSize size_;
};

// ---- Enumerations ----------------------------------------------------------------------------------

// An enumeration as the case-insensitive matcher sees it: the type name and its public and/or internal
// values. Neither list present is a programming error, reported as such.
struct EnumInfo {
  std::string type_name;
  std::optional<std::vector<std::string>> public_values;
  std::optional<std::vector<std::string>> internal_values;
};

// The canonical value matching `value` ignoring case (public values first), or
// "invalid <Type> value '<value>'. Allowed values are [..]" (or "Allowed internal values are [..]").
Result<std::string> CaseInsensitiveValueInEnum(std::string_view value, const EnumInfo& info);

class TLSVersion {
 public:
  Result<void> UnmarshalText(std::string_view text);   // on error the value becomes empty
  static const std::vector<std::string>& Enumerate();  // 1.0 1.1 1.2 1.3
  int Version() const;                                 // 769..772, 0 when unset
  const std::string& String() const { return value_; }

 private:
  std::string value_;
};

// The server's debug-log regions, in region-number order starting at 1.
const std::vector<std::string>& DebugRegionNames();

class DebugLogType {
 public:
  // Adds regions to the list already held; stops at "verbose". On error the regions added before the
  // failing piece stay.
  Result<void> UnmarshalText(std::string_view text);
  Result<void> Set(std::string_view text) { return UnmarshalText(text); }
  std::string String() const;
  static const std::vector<std::string>& EnumerateInternal() { return DebugRegionNames(); }
  std::vector<int> DebugRegions() const;  // every number when verbose; 0 for unknown names
  const std::vector<std::string>& Regions() const { return regions_; }

 private:
  std::vector<std::string> regions_;
};

class StorageClass {
 public:
  explicit StorageClass(std::string name = {}) : name_(std::move(name)) {}
  const std::string& String() const { return name_; }
  std::string Description() const;  // "[Storage].CRAN", ... or "Unknown"

 private:
  std::string name_;
};

// "common" or "combined" (the value lower-cased), else an error naming the value as passed.
Result<std::string> ValidateAccessLogFormat(std::string_view text);

// Package-retention words: true for auto/yes/true, false for no/false, nothing for anything else.
std::optional<bool> ParseRetention(std::string_view text);

// ---- Logging and version texts ---------------------------------------------------------------------

// Log level (TRACE..ERROR) and log format (JSON, TEXT), stored in canonical upper case; empty when unset.
struct LogLevel {
  std::string value;
  Result<void> UnmarshalText(std::string_view text);
};
struct LogFormat {
  std::string value;
  Result<void> UnmarshalText(std::string_view text);
};

// A dotted version as written in a text setting ("4.3.1"): the text is kept as written and checked to hold
// numbers separated by "." or "-".
struct VersionText {
  std::string Raw;
  bool Set = false;
  std::vector<int64_t> Parts;
  Result<void> UnmarshalText(std::string_view text);
};

// ---- Shared text helpers ---------------------------------------------------------------------------

// Back-quoted when the text has no back quote and no control character other than tab, else Quote.
std::string QuoteBack(std::string_view s);

}  // namespace kelvo::config
