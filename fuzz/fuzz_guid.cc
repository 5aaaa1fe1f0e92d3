// The GUID parser over arbitrary text, against a plain reading of the four accepted forms. A parsed GUID must
// parse back from each of its printed forms, in either letter case, and its field accessors stay in range.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/nullable.h"

namespace {

using kelvo::records::GUID;

// Gives the digit's value, or -1 for anything else. Letters are folded first, so 'B' and 'b' both
// give 11; the unsigned cast is needed because tolower is undefined for negative characters.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Strips a wrapper, reduces the rest to 32 digits, then joins them in pairs. The wrapped lengths
// are 9 + 36 and 36 + 2, so digits without hyphens are accepted only bare: in braces they make 34
// characters and are refused.
std::optional<std::array<uint8_t, 16>> Reference(std::string_view s) {
  std::string prefix(s.substr(0, 9));
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() == 45 && prefix == "urn:uuid:")
    s.remove_prefix(9);
  else if (s.size() == 38 && s.front() == '{' && s.back() == '}')
    s = s.substr(1, 36);
  std::string digits;
  if (s.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen at these four places and one anywhere else, which leaves
      // exactly 32 characters for the pairs.
      if (hyphen != (s[i] == '-')) return std::nullopt;
      if (!hyphen) digits += s[i];
    }
  } else if (s.size() == 32) {
    digits = s;
  } else {
    return std::nullopt;
  }
  std::array<uint8_t, 16> b;
  for (size_t i = 0; i < 16; ++i) {
    int hi = Hex(digits[2 * i]), lo = Hex(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high half: "7f" gives 7 * 16 + 15 = 127.
    b[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return b;
}

void MustParseTo(const std::string& text, const GUID& g) {
  auto again = GUID::Parse(text);
  if (!again || !(*again == g)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto g = GUID::Parse(s);
  auto ref = Reference(s);
  if (g.has_value() != ref.has_value()) __builtin_trap();

  GUID decoded;
  // Reading from a JSON string must accept exactly what Parse accepts, with the same value or the
  // same error message.
  auto r = kelvo::records::FromJson(nlohmann::json(std::string(s)), decoded);
  if (r.has_value() != g.has_value()) __builtin_trap();
  if (!g) {
    if (r.error().message != g.error().message) __builtin_trap();
    return 0;
  }
  if (g->Bytes() != *ref || !(decoded == *g)) __builtin_trap();

  std::string text = g->String();
  if (text.size() != 36) __builtin_trap();
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // The printed form must be lower case, which the upper-case copy below relies on to be a
    // different spelling.
    if (hyphen ? text[i] != '-'
               : !std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(text[i]))
      __builtin_trap();
  }
  std::string upper = text, bare;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char c : text)
    if (c != '-') bare += c;
  MustParseTo(text, *g);
  MustParseTo(upper, *g);
  MustParseTo(bare, *g);
  MustParseTo("{" + text + "}", *g);
  MustParseTo(g->URN(), *g);
  // Both the prefix and the digits are in capitals here, so neither may depend on letter case.
  MustParseTo("URN:UUID:" + upper, *g);
  if (kelvo::records::ToJson(*g) != text) __builtin_trap();

  const auto& b = g->Bytes();
  if (g->MarshalBinary() != std::string(b.begin(), b.end())) __builtin_trap();
  if (g->Version() < 0 || g->Version() > 15) __builtin_trap();
  // The bytes are arbitrary, so these limits must hold for every version, not just time-based
  // ones: 4 bits for the version, 60 for the time and 14 for the clock sequence, whose largest
  // value is 16,383.
  if (g->Time() < 0 || g->Time() >= (int64_t{1} << 60)) __builtin_trap();
  if (g->ClockSequence() < 0 || g->ClockSequence() >= (1 << 14)) __builtin_trap();
  if (g->Domain() != b[9] || g->NodeID()[0] != b[10] || g->NodeID()[5] != b[15]) __builtin_trap();
  // The first byte is the most significant: 01 02 03 04 gives 0x01020304. Widening to uint32_t
  // before the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
  if (g->ID() != (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])) __builtin_trap();
  std::string variant = g->Variant();
  if (variant != "RFC4122" && variant != "Microsoft" && variant != "Future" && variant != "Reserved")
    __builtin_trap();
  return 0;
}
