/*
 * Converts JSON values to and from nullable scalars, times, raw documents and GUIDs, and parses,
 * prints and picks apart GUID bytes. Plain targets keep their old value on null, nullable ones are
 * reset before the value is examined, and a GUID refuses null. Integers of every width go through
 * DecodeInt, which DecodeNullInt wraps for the nullable forms. In the other direction an invalid
 * nullable becomes null, while a RawJSON is parsed again and rebuilt by Canonical, so encoding it
 * can fail.
 */
#include "records/nullable.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "records/codec.h"
#include "util/strings.h"

namespace kelvo::records {
namespace codec {

// The default branch also takes binary and discarded values, so those are named "null" too.
const char* KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    default:
      return "null";
  }
}

// Compact text on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw.
std::string RawText(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A number is quoted in full, since its size may be the problem: 40000 for an int16_t gives
// "cannot decode number 40000 into a 16-bit integer". Other kinds are named without their content.
Error TypeError(const nlohmann::json& v, const char* target) {
  if (v.is_number()) return Error{Sprintf("cannot decode number %s into %s", RawText(v).c_str(), target)};
  return Error{Sprintf("cannot decode %s into %s", KindName(v), target)};
}

}  // namespace codec

namespace {

template <class T>
Result<void> DecodeInt(const nlohmann::json& v, T& out, const char* target) {
  // Null succeeds and leaves `out` untouched, so a caller that must tell null from a number has to
  // test for it first.
  if (v.is_null()) return {};
  // Unsigned comes first because is_number_integer() is true for unsigned values as well, and one
  // above the int64_t maximum would change its value if read as int64_t.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return out = static_cast<T>(u), Result<void>{};
  } else if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // A negative i skips the upper test: cast to uint64_t, -1 would be 2^64-1 and fail for the
    // signed types. A non-negative i is compared as unsigned because the maximum of uint64_t does
    // not fit in int64_t.
    if (i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        (i < 0 || static_cast<uint64_t>(i) <= static_cast<uint64_t>(std::numeric_limits<T>::max())))
      return out = static_cast<T>(i), Result<void>{};
  }
  // Out-of-range integers end here, and so does every floating-point number: 1.0 is refused
  // although its value is whole.
  return std::unexpected(codec::TypeError(v, target));
}

template <class N, class T>
Result<void> DecodeNullInt(const nlohmann::json& v, N& out, T N::*field, const char* name,
                           const char* target) {
  // Reset before decoding, so null and failure both leave an invalid value with a zero payload.
  out = N{};
  if (v.is_null()) return {};
  T value{};
  auto r = DecodeInt(v, value, target);
  if (!r)
    return Fail(
        Sprintf("Can't decode '%s' to %s: %s", codec::RawText(v).c_str(), name, r.error().message.c_str()));
  // The member pointer lets one template fill Int16, Int32 or Int64. Payload and Valid are set
  // together, and only after the range check has passed.
  out.*field = value;
  out.Valid = true;
  return {};
}

// Canonical form of a generic JSON value: object members by key, numbers as doubles.
json::Value Canonical(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      json::Value o = json::Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = Canonical(it.value());  // std::map: sorted
      return o;
    }
    case nlohmann::json::value_t::array: {
      json::Value a = json::Value::array();
      for (const auto& e : v) a.push_back(Canonical(e));
      return a;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integers and floats meet in one type here, so 1 and 1.0 give the same canonical value.
      return json::Value(v.get<double>());
    case nlohmann::json::value_t::string:
      return json::Value(v.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return json::Value(v.get<bool>());
    default:
      return json::Value(nullptr);
  }
}

// Returns -1 for anything but a hex digit; the caller must test the sign before shifting the
// result.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<void> FromJson(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(codec::TypeError(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result<void> FromJson(const nlohmann::json& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return std::unexpected(codec::TypeError(v, "a bool"));
  out = v.get<bool>();
  return {};
}

Result<void> FromJson(const nlohmann::json& v, int16_t& out) {
  return DecodeInt(v, out, "a 16-bit integer");
}
Result<void> FromJson(const nlohmann::json& v, int32_t& out) {
  return DecodeInt(v, out, "a 32-bit integer");
}
Result<void> FromJson(const nlohmann::json& v, int64_t& out) {
  return DecodeInt(v, out, "a 64-bit integer");
}
Result<void> FromJson(const nlohmann::json& v, uint64_t& out) {
  return DecodeInt(v, out, "an unsigned 64-bit integer");
}

Result<void> FromJson(const nlohmann::json& v, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return std::unexpected(codec::TypeError(v, "a number"));
  out = v.get<double>();
  return {};
}

Result<void> FromJson(const nlohmann::json& v, NullString& out) {
  out = NullString{};
  // A discarded value, which is what nlohmann yields for a failed parse without exceptions, counts
  // as null here.
  if (v.is_null() || v.is_discarded()) return {};
  if (v.is_string()) {
    out.String = v.get<std::string>();
    out.Valid = true;
    return {};
  }
  // Integers are called "float64" as well, and for an object or array the kind stays empty.
  const char* kind = v.is_number() ? "float64" : v.is_boolean() ? "bool" : "";
  return Fail(Sprintf("Type %s can't be decoded to NullString: %s", kind, codec::RawText(v).c_str()));
}

Result<void> FromJson(const nlohmann::json& v, NullInt16& out) {
  return DecodeNullInt(v, out, &NullInt16::Int16, "NullInt16", "a 16-bit integer");
}
Result<void> FromJson(const nlohmann::json& v, NullInt32& out) {
  return DecodeNullInt(v, out, &NullInt32::Int32, "NullInt32", "a 32-bit integer");
}
Result<void> FromJson(const nlohmann::json& v, NullInt64& out) {
  return DecodeNullInt(v, out, &NullInt64::Int64, "NullInt64", "a 64-bit integer");
}

Result<void> FromJson(const nlohmann::json& v, Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail("time must be an RFC 3339 string");
  auto t = ParseTime(v.get_ref<const std::string&>());
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

Result<void> FromJson(const nlohmann::json& v, NullTime& out) {
  out = NullTime{};
  // Null has to be caught here: the Time overload returns success for it without setting t, and
  // Valid would then be set on a default time.
  if (v.is_null()) return {};
  Time t;
  auto r = FromJson(v, t);
  if (!r) return r;
  out.Time = t;
  out.Valid = true;
  return {};
}

Result<void> FromJson(const nlohmann::json& v, RawJSON& out) {
  out = RawJSON{};
  if (v.is_null()) return {};
  // The value is serialized again, so the stored text has neither the spacing nor the member order
  // of the input.
  out.String = codec::RawText(v);
  out.Valid = true;
  return {};
}

Result<void> FromJson(const nlohmann::json& v, GUID& out) {
  // There is no null case, so null fails like any other non-string. On failure `out` keeps its old
  // value.
  if (!v.is_string()) return std::unexpected(codec::TypeError(v, "a GUID"));
  auto g = GUID::Parse(v.get_ref<const std::string&>());
  if (!g) return std::unexpected(g.error());
  out = *g;
  return {};
}

json::Value ToJson(const NullString& v) {
  return v.Valid ? json::Value(v.String) : json::Value(nullptr);
}
json::Value ToJson(const NullInt16& v) {
  return v.Valid ? json::Value(v.Int16) : json::Value(nullptr);
}
json::Value ToJson(const NullInt32& v) {
  return v.Valid ? json::Value(v.Int32) : json::Value(nullptr);
}
json::Value ToJson(const NullInt64& v) {
  return v.Valid ? json::Value(v.Int64) : json::Value(nullptr);
}
json::Value ToJson(const NullTime& v) {
  return v.Valid ? json::Value(v.Time.Format()) : json::Value(nullptr);
}
json::Value ToJson(const GUID& v) {
  return json::Value(v.String());
}
json::Value ToJson(const Time& v) {
  return json::Value(v.Format());
}

Result<json::Value> ToJson(const RawJSON& v) {
  if (!v.Valid) return json::Value(nullptr);
  std::string err;
  nlohmann::json parsed = json::Parse(v.String, &err);
  // Text that does not parse is an error rather than null; null is written only when Valid is
  // false.
  if (parsed.is_discarded()) return Fail(err);
  return Canonical(parsed);
}

Result<GUID> GUID::Parse(std::string_view s) {
  // The length alone picks the form: 45 is the 9-character prefix plus 36, 38 is two braces plus
  // 36, and 32 has no hyphens. After this chain s holds 36 or 32 characters, which keeps the fixed
  // indexes below in range.
  if (s.size() == 45) {
    if (!EqualFold(s.substr(0, 9), "urn:uuid:"))
      return Fail("invalid urn prefix: " + std::string(s.substr(0, 9)));
    s.remove_prefix(9);
  } else if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return Fail("invalid bracketed UUID format");
    s = s.substr(1, 36);
  } else if (s.size() != 36 && s.size() != 32) {
    return Fail(Sprintf("invalid UUID length: %zu", s.size()));
  }
  bool hyphens = s.size() == 36;
  if (hyphens && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-'))
    return Fail("invalid UUID format");
  std::array<uint8_t, 16> b{};
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // pos walks the text while i counts bytes. Bytes 0 to 3 use positions 0 to 7, then pos is 8
    // and steps over the hyphen to 9. The hyphens were checked above, so skipping them unread
    // loses nothing.
    if (hyphens && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    int hi = HexVal(s[pos]), lo = HexVal(s[pos + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid UUID format");
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return GUID(b);
}

std::string GUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b_[i] >> 4];
    out += kHex[b_[i] & 0xf];
  }
  return out;
}

std::string GUID::Variant() const {
  // The leading bits of byte 8 decide: 10 is RFC4122, 110 Microsoft, 111 Future, and a leading 0
  // falls through to Reserved. For example 0xa5 & 0xc0 is 0x80, so RFC4122.
  uint8_t v = b_[8];
  if ((v & 0xc0) == 0x80) return "RFC4122";
  if ((v & 0xe0) == 0xc0) return "Microsoft";
  if ((v & 0xe0) == 0xe0) return "Future";
  return "Reserved";
}

int64_t GUID::Time() const {
  // The top byte is widened before the shift, so a value of 0x80 or more cannot reach the sign bit
  // of an int.
  int64_t time_low = static_cast<int64_t>(b_[0]) << 24 | b_[1] << 16 | b_[2] << 8 | b_[3];
  int64_t time_mid = b_[4] << 8 | b_[5];
  // The mask drops the version digit, leaving 12 bits above the 16 of time_mid and the 32 of
  // time_low: 60 in all, so the result is never negative.
  int64_t time_hi = (b_[6] & 0x0f) << 8 | b_[7];
  return time_hi << 48 | time_mid << 32 | time_low;
}

std::array<uint8_t, 6> GUID::NodeID() const {
  std::array<uint8_t, 6> n;
  for (int i = 0; i < 6; ++i) n[i] = b_[10 + i];
  return n;
}

uint32_t GUID::ID() const {
  // These are the bytes that Time() reads as its low 32 bits; the UUID version decides which
  // reading makes sense.
  return static_cast<uint32_t>(b_[0]) << 24 | static_cast<uint32_t>(b_[1]) << 16 | b_[2] << 8 | b_[3];
}

}  // namespace kelvo::records
