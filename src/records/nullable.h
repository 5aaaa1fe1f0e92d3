#pragma once
// Values that may be absent (JSON null), global identifiers and embedded JSON documents.
//
// Decoding (FromJson) takes one JSON member value and fails with the exact texts the server's peers expect;
// encoding (ToJson) writes null for every invalid value. An invalid value always has the zero payload.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "records/time.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

struct NullString {
  std::string String;
  bool Valid = false;
  // From plain text (not JSON): always valid.
  void UnmarshalText(std::string_view text) { String = text, Valid = true; }
  bool operator==(const NullString&) const = default;
};

struct NullInt16 {
  int16_t Int16 = 0;
  bool Valid = false;
  bool operator==(const NullInt16&) const = default;
};

struct NullInt32 {
  int32_t Int32 = 0;
  bool Valid = false;
  bool operator==(const NullInt32&) const = default;
};

struct NullInt64 {
  int64_t Int64 = 0;
  bool Valid = false;
  bool operator==(const NullInt64&) const = default;
};

struct NullTime {
  records::Time Time;
  bool Valid = false;
  // False when exactly one is valid; otherwise whether the times are the same instant.
  bool Equal(const NullTime& o) const { return Valid == o.Valid && Time.Equal(o.Time); }
};

// A JSON document kept as text; written back in canonical form (keys sorted, numbers as doubles).
struct RawJSON {
  std::string String;
  bool Valid = false;
};

// A 16-byte UUID.
class GUID {
 public:
  GUID() = default;
  explicit GUID(const std::array<uint8_t, 16>& b) : b_(b) {}

  // Accepts the 36-character form, with "urn:uuid:" in front, in curly braces, or as 32 bare hex digits,
  // in either letter case.
  static Result<GUID> Parse(std::string_view text);

  std::string String() const;  // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, lower case
  std::string URN() const { return "urn:uuid:" + String(); }
  std::string MarshalBinary() const { return std::string(b_.begin(), b_.end()); }
  const std::array<uint8_t, 16>& Bytes() const { return b_; }

  int Version() const { return b_[6] >> 4; }
  // "Reserved", "RFC4122", "Microsoft" or "Future".
  std::string Variant() const;
  // 60-bit timestamp of a version 1 or 2 UUID, in 100 ns units since 1582-10-15.
  int64_t Time() const;
  int ClockSequence() const { return ((b_[8] & 0x3f) << 8) | b_[9]; }
  std::array<uint8_t, 6> NodeID() const;
  // Domain and identifier of a version 2 (DCE security) UUID.
  int Domain() const { return b_[9]; }
  uint32_t ID() const;

  bool operator==(const GUID&) const = default;

 private:
  std::array<uint8_t, 16> b_{};
};

Result<void> FromJson(const nlohmann::json& v, NullString& out);
Result<void> FromJson(const nlohmann::json& v, NullInt16& out);
Result<void> FromJson(const nlohmann::json& v, NullInt32& out);
Result<void> FromJson(const nlohmann::json& v, NullInt64& out);
Result<void> FromJson(const nlohmann::json& v, NullTime& out);
Result<void> FromJson(const nlohmann::json& v, RawJSON& out);
Result<void> FromJson(const nlohmann::json& v, GUID& out);
// A plain time member: null leaves it unchanged, anything but an RFC 3339 string fails.
Result<void> FromJson(const nlohmann::json& v, Time& out);

json::Value ToJson(const NullString& v);
json::Value ToJson(const NullInt16& v);
json::Value ToJson(const NullInt32& v);
json::Value ToJson(const NullInt64& v);
json::Value ToJson(const NullTime& v);
json::Value ToJson(const GUID& v);
json::Value ToJson(const Time& v);
// Fails with the decoder's error when the stored text is not JSON.
Result<json::Value> ToJson(const RawJSON& v);

}  // namespace kelvo::records
