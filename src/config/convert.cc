/*
 * Turns configuration text into booleans, integers and floating-point numbers, with one message
 * shape for numeric failures. Integers share a reader that separates sign from magnitude and flags
 * overflow; the signed and unsigned variants then apply the range for the requested width.
 * Floating point must match a decimal grammar before strtod sees it.
 */
#include "config/convert.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "config/values.h"
#include "util/strings.h"

namespace kelvo::config {

namespace convert {
namespace {

// Expects lower-case text; both callers convert it first. Anything unlisted, the empty string
// included, is an error rather than false.
Result<bool> BoolWord(const std::string& lower) {
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  return Fail("failed to parse bool " + QuoteBack(lower));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Callers pass the text as given, before trimming, so the message shows what was written.
std::unexpected<Error> NumError(std::string_view text, const std::string& type, const std::string& reason) {
  return Fail("failed to parse " + Quote(text) + " as " + type + ": " + reason);
}

// Magnitude of a decimal or 0x-hexadecimal integer at the start of s; *used is the count of bytes read.
bool Magnitude(std::string_view s, uint64_t* out, bool* overflow, size_t* used) {
  unsigned base = 10;
  size_t i = 0;
  // Only a lower-case x selects hexadecimal: "0X1F" reads the 0 and leaves "X1F" as extra
  // characters.
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') base = 16, i = 2;
  size_t start = i;
  uint64_t v = 0;
  *overflow = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    // Tested before multiplying, so the test itself cannot wrap. With d = 5 in decimal, v may be
    // at most 1844674407370955161, which gives exactly UINT64_MAX. Reading goes on after an
    // overflow to keep the count of used characters right.
    if (v > (UINT64_MAX - d) / base) *overflow = true;
    v = v * base + d;
  }
  *out = v;
  *used = i;
  // False for a bare "0x", which has no digit after its prefix.
  return i > start;
}

}  // namespace

Result<bool> BoolFromFile(std::string_view text) {
  return BoolWord(ToLower(text));
}

Result<bool> BoolFromEnv(std::string_view text) {
  std::string s;
  // Blanks are dropped anywhere, so "t rue" counts as true here but fails when it comes from the
  // file.
  for (char c : text)
    if (!IsBlank(c)) s += c;
  return BoolWord(ToLower(s));
}

// The sign and magnitude of an integer text; the range is the caller's to check.
struct SignedMagnitude {
  bool neg = false;
  bool overflow = false;
  uint64_t mag = 0;
};

Result<SignedMagnitude> ReadInteger(std::string_view text, const std::string& type_name) {
  std::string_view s = Trim(text);
  SignedMagnitude n;
  // Only a minus is taken as a sign; "+5" fails for want of a leading digit.
  n.neg = !s.empty() && s[0] == '-';
  std::string_view digits = s.substr(n.neg ? 1 : 0);
  size_t used;
  if (!Magnitude(digits, &n.mag, &n.overflow, &used)) return NumError(text, type_name, "expected integer");
  if (used < digits.size())
    return NumError(text, type_name, "extra characters " + Quote(digits.substr(used)));
  return n;
}

Result<int64_t> Int(std::string_view text, int bits, const std::string& type_name) {
  auto n = ReadInteger(text, type_name);
  if (!n) return std::unexpected(n.error());
  uint64_t limit = uint64_t{1} << (bits - 1);  // magnitude of the most negative value
  // With 8 bits the limit is 128: "-128" passes, "128" and "-129" do not.
  if (n->overflow || n->mag > limit || (!n->neg && n->mag == limit))
    return NumError(text, type_name, "value out of range");
  // Negating the unsigned magnitude avoids signed overflow for INT64_MIN, whose magnitude does not
  // fit int64_t.
  return n->neg ? static_cast<int64_t>(0 - n->mag) : static_cast<int64_t>(n->mag);
}

Result<uint64_t> Uint(std::string_view text, int bits, const std::string& type_name) {
  auto n = ReadInteger(text, type_name);
  if (!n) return std::unexpected(n.error());
  // Shifting by 64 would be undefined, so full width is a separate case; 16 bits give 65535.
  uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  // "-0" is accepted as zero.
  if (n->overflow || n->mag > max || (n->neg && n->mag != 0))
    return NumError(text, type_name, "value out of range");
  return n->mag;
}

Result<double> Float(std::string_view text, int bits, const std::string& type_name) {
  std::string_view s = Trim(text);
  // Decimal notation only: sign, digits, optional fraction, optional exponent.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass and "." fails.
  size_t mant = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mant;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return NumError(text, type_name, "expected number");
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // j looks ahead and i follows only after an exponent digit, so "1e+" is refused with "e+" as
    // extra characters.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp;
    if (exp > 0) i = j;
  }
  if (i < s.size()) return NumError(text, type_name, "extra characters " + Quote(s.substr(i)));
  std::string num(s.substr(0, i));
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(num.c_str(), &end);
  // ERANGE can also mean underflow; that tiny or zero result is kept.
  if (errno == ERANGE && std::isinf(v)) return NumError(text, type_name, "value out of range");
  if (bits == 32 && std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38)
    return NumError(text, type_name, "value out of range");
  return v;
}

}  // namespace convert

namespace detail {

Result<void> BlankNotSupported() {
  return Fail("blank value not supported for type");
}

// Empty pieces are kept: "a,,b" gives three, and empty text gives one. The views point into the
// text passed in.
std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = text.find(',', i);
    if (j == std::string_view::npos) {
      out.push_back(text.substr(i));
      return out;
    }
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace detail

}  // namespace kelvo::config
