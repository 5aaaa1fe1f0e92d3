/*
 * Converts setting texts into typed values and, for durations and sizes, back into text. Free
 * functions do the parsing and return a Result; the UnmarshalText methods store what they get and
 * pass errors on. What a failed read leaves behind depends on the type: Duration becomes zero,
 * TLSVersion empty, ByteSize zero or the maximum, while LogLevel and LogFormat keep their old
 * value. Durations take one of two paths, calendar days that need a clock and a time zone, or sums
 * of units that are pure arithmetic.
 */
#include "config/values.h"

#include <algorithm>
#include <climits>

#include "log/types.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::config {
namespace {

// The duration parser's own quoting: bytes outside printable ASCII become \xNN.
std::string DurationQuote(std::string_view s) {
  // Works byte by byte, so the two-byte micro sign appears as \xc2\xb5.
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::unexpected<Error> InvalidDuration(std::string_view orig) {
  return Fail("time: invalid duration " + DurationQuote(orig));
}

// One more than INT64_MAX, so a positive duration may reach only kMaxNeg - 1.
constexpr uint64_t kMaxNeg = uint64_t{1} << 63;  // magnitude of the most negative duration

// Calendar days: "^([+-])?(\d+)(d)$".
bool IsDays(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Needs at least one digit before the "d". "1d12h" does not match either and goes to the unit
  // parser, which has no "d" and rejects it.
  if (s.size() < i + 2 || s.back() != 'd') return false;
  for (size_t j = i; j + 1 < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  return true;
}

// Only for text that IsDays accepted. The result is the real time between now and the same
// wall-clock time n days away, so a day across a clock change may last 23 or 25 hours.
Result<int64_t> ParseDays(std::string_view s, std::chrono::system_clock::time_point now_point,
                          const TimeZone& zone) {
  bool neg = s[0] == '-';
  std::string_view digits = s.substr((s[0] == '+' || s[0] == '-') ? 1 : 0);
  digits.remove_suffix(1);
  uint64_t n = 0;
  for (char c : digits) {
    // The division tests n * 10 + digit against the limit before computing it, so n itself cannot
    // wrap.
    if (n > (kMaxNeg - (c - '0')) / 10) {
      std::string num(s.substr(0, s.size() - 1));
      return Fail("strconv.Atoi: parsing " + Quote(num) + ": value out of range");
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // The loop lets 2^63 through because it is valid with a minus sign; without one it is out of
  // range.
  if (!neg && n == kMaxNeg) {
    std::string num(s.substr(0, s.size() - 1));
    return Fail("strconv.Atoi: parsing " + Quote(num) + ": value out of range");
  }
  // Beyond about 292 years the nanosecond count cannot hold the difference; it saturates.
  constexpr uint64_t kMaxDays = 106751;
  // Also keeps n small enough for the cast to int further down.
  if (n > kMaxDays) return neg ? INT64_MIN : INT64_MAX;
  int64_t now = std::chrono::floor<std::chrono::seconds>(now_point.time_since_epoch()).count();
  auto here = zone.At(now);
  if (!here) return neg ? INT64_MIN : INT64_MAX;
  CivilTime day = CivilAt(now, here->offset);
  // The day may leave its month, such as 31 + 1 = 32; this counts on FromCivil to carry it over.
  day.day += neg ? -static_cast<int>(n) : static_cast<int>(n);
  auto then = zone.FromCivil(day);
  if (!then) return neg ? INT64_MIN : INT64_MAX;
  // Multiplied in 128 bits so that the product can be compared with the limits before it is
  // narrowed.
  __int128 diff = static_cast<__int128>(*then - now) * kSecond;
  if (diff > INT64_MAX) return INT64_MAX;
  if (diff < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(diff);
}

// Accepts both the micro sign and the Greek letter mu, which look alike but are encoded
// differently. 0 means unknown and must be tested before the caller divides by it.
uint64_t UnitOf(std::string_view u) {
  if (u == "ns") return kNanosecond;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return kMicrosecond;
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

// Writes v/10^prec with the fraction's trailing zeros removed.
std::string FormatFrac(uint64_t v, int prec, uint64_t* rest) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int d = static_cast<int>(v % 10);
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  *rest = v;
  return print ? "." + digits : "";
}

}  // namespace

// Backquotes have no escapes, so text that could not be shown faithfully between them is passed to
// Quote instead: broken UTF-8, a backquote, a byte-order mark or control characters other than
// tab.
std::string QuoteBack(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = utf8::Decode(s, i, &r);
    if ((r == utf8::kReplacement && n == 1) || r == '`' || r == 0xFEFF || (r < ' ' && r != '\t') || r == 0x7F)
      return Quote(s);
    i += n;
  }
  // Appended rather than "`" + ...: GCC 12 warns wrongly (-Wrestrict) about the insertion at the front.
  std::string quoted = "`";
  quoted.append(s).append("`");
  return quoted;
}

// ---- Durations -------------------------------------------------------------------------------------

Result<int64_t> ParseDuration(std::string_view text) {
  // Day counts depend on the moment of the call and on the local zone; pass both explicitly for
  // repeatable results.
  return ParseDuration(text, std::chrono::system_clock::now(), TimeZone::Local());
}

Result<int64_t> ParseDuration(std::string_view orig, std::chrono::system_clock::time_point now,
                              const TimeZone& zone) {
  if (IsDays(orig)) return ParseDays(orig, now, zone);
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return 0;
  if (s.empty()) return InvalidDuration(orig);
  uint64_t d = 0;
  // Each round takes one number with its unit and adds it to d: "1h30m" gives 3600 s and then 1800
  // s, in nanoseconds. A sign is accepted only at the very front.
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return InvalidDuration(orig);
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Two checks are needed: this one keeps the multiplication from wrapping, the one below
      // catches the last digit going past the limit.
      if (v > kMaxNeg / 10) return InvalidDuration(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMaxNeg) return InvalidDuration(orig);
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction is held as an integer f over scale, so ".25" is 25 over 100.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // The remaining digits are still walked over so that the unit is found behind them.
        if (overflow) continue;
        if (f > (UINT64_MAX >> 1) / 10) {
          overflow = true;  // further digits cannot change the result
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kMaxNeg) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // "1.s" and ".5s" pass, a lone "." does not.
    if (!pre && !post) return InvalidDuration(orig);
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    // The unit runs up to the next digit or point, so blanks become part of it and make it
    // unknown.
    if (k == 0) return Fail("time: missing unit in duration " + DurationQuote(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = UnitOf(u);
    if (unit == 0)
      return Fail("time: unknown unit " + DurationQuote(u) + " in duration " + DurationQuote(orig));
    // Tested by division because v * unit could wrap.
    if (v > kMaxNeg / unit) return InvalidDuration(orig);
    v *= unit;
    if (f > 0) {
      // For "1.5h" this adds 5 * (3600 s / 10), which is 1800 s. Anything below a nanosecond is
      // cut off.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxNeg) return InvalidDuration(orig);
    }
    d += v;
    if (d > kMaxNeg) return InvalidDuration(orig);
  }
  // Unsigned negation also handles a magnitude of 2^63, which becomes INT64_MIN.
  if (neg) return static_cast<int64_t>(0 - d);
  if (d > kMaxNeg - 1) return InvalidDuration(orig);
  return static_cast<int64_t>(d);
}

// Below one second a single unit is used, as in "1.5ms". From there on, smaller units stay even
// when zero: 5400 s is written "1h30m0s". Hours are the largest unit and are not folded into days.
std::string FormatDuration(int64_t ns) {
  bool neg = ns < 0;
  // Negating as unsigned gives INT64_MIN a magnitude, which int64_t could not hold.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < static_cast<uint64_t>(kSecond)) {
    if (u == 0) return "0s";
    uint64_t rest;
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      out = std::to_string(u) + "ns";
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      std::string frac = FormatFrac(u, 3, &rest);
      out = std::to_string(rest) + frac + "\xC2\xB5s";
    } else {
      std::string frac = FormatFrac(u, 6, &rest);
      out = std::to_string(rest) + frac + "ms";
    }
  } else {
    uint64_t rest;
    std::string frac = FormatFrac(u, 9, &rest);
    out = std::to_string(rest % 60) + frac + "s";
    rest /= 60;
    if (rest > 0) {
      out = std::to_string(rest % 60) + "m" + out;
      rest /= 60;
      if (rest > 0) out = std::to_string(rest) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

Result<void> Duration::UnmarshalText(std::string_view text, const Calendar* calendar) {
  // Without a calendar the system clock and the local time zone are used.
  auto d = calendar ? ParseDuration(text, calendar->now(), calendar->zone) : ParseDuration(text);
  ns_ = d ? *d : 0;
  if (!d) return std::unexpected(d.error());
  return {};
}

// ---- Sizes -----------------------------------------------------------------------------------------

Result<uint64_t> ParseSize(std::string_view text, uint64_t* overflow_value) {
  auto range_error = [&]() -> Result<uint64_t> {
    if (overflow_value) *overflow_value = UINT64_MAX;
    return Fail("size out of range: " + Quote(text));
  };
  size_t i = 0;
  uint64_t n = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Only noted here, so that a bad unit is still reported as a syntax error; once the flag is
    // set, n is no longer used.
    if (n > (UINT64_MAX - d) / 10) overflow = true;
    n = n * 10 + d;
  }
  if (i == 0) return Fail("invalid size syntax: " + Quote(text));
  std::string_view unit = TrimSpace(text.substr(i));
  static constexpr std::string_view kBits[] = {"Kb", "Mb", "Gb", "Tb", "Pb", "Eb"};
  // Has to come before lower-casing, which would turn "Kb" into the accepted "kb".
  for (auto b : kBits)
    if (unit == b) return Fail("unit with capital unit prefix and lower case unit (b) - bits, not bytes ");
  std::string u = ToLower(unit);
  int power = -1;
  if (u.empty() || u == "b" || u == "byte") power = 0;
  static const char* kNames[][5] = {{"k", "kb", "kilo", "kilobyte", "kilobytes"},
                                    {"m", "mb", "mega", "megabyte", "megabytes"},
                                    {"g", "gb", "giga", "gigabyte", "gigabytes"},
                                    {"t", "tb", "tera", "terabyte", "terabytes"},
                                    {"p", "pb", "peta", "petabyte", "petabytes"}};
  for (int p = 0; p < 5 && power < 0; ++p)
    for (const char* name : kNames[p])
      if (u == name) power = p + 1;
  if (power < 0 && (u == "e" || u == "eb")) power = 6;
  if (power < 0) return Fail("invalid size syntax: " + Quote(text));
  if (overflow) return range_error();
  // "2MB" has power 2 and becomes 2 * 1024 * 1024 = 2097152. "15EB" still fits, while "16EB" would
  // be 2^64 and fails in the last round.
  for (int p = 0; p < power; ++p) {
    if (n > UINT64_MAX / 1024) return range_error();
    n *= 1024;
  }
  return n;
}

// Picks the largest unit that divides the count exactly, so nothing is rounded: 2048 gives "2KB"
// but 1536 gives "1536B". Zero is handled first because every unit divides it and it would print
// as "0EB".
std::string FormatSize(uint64_t bytes) {
  if (bytes == 0) return "0B";
  static const char* kUnits[] = {"EB", "PB", "TB", "GB", "MB", "KB"};
  for (int i = 0; i < 6; ++i) {
    uint64_t unit = uint64_t{1} << (10 * (6 - i));
    if (bytes % unit == 0) return std::to_string(bytes / unit) + kUnits[i];
  }
  return std::to_string(bytes) + "B";
}

Result<void> ByteSize::UnmarshalText(std::string_view text) {
  // Stays 0 on a syntax error, so a failed read stores 0 for bad text and UINT64_MAX for a number
  // that is too large.
  uint64_t overflow = 0;
  auto n = ParseSize(text, &overflow);
  if (!n) {
    bytes_ = overflow;
    return std::unexpected(n.error());
  }
  bytes_ = *n;
  return {};
}

// ---- Enumerations ----------------------------------------------------------------------------------

Result<std::string> CaseInsensitiveValueInEnum(std::string_view value, const EnumInfo& info) {
  std::string type = info.type_name;
  // Only affects messages: "DebugLogType" is reported as "DebugLog".
  if (size_t p = type.find("Type"); p != std::string::npos) type.erase(p, 4);
  if (!info.public_values && !info.internal_values)
    return Fail(type +
                " is not an enumeration type. Required interfaces: PublicEnumerator or InternalEnumerator.");
  std::string lower = ToLower(value);
  for (const auto* list : {&info.public_values, &info.internal_values})
    if (*list)
      for (const auto& v : **list)
        if (ToLower(v) == lower) return v;
  std::string v(value);
  // When public values exist the message lists only those, even though internal ones are accepted
  // too.
  if (info.public_values)
    return Fail(Sprintf("invalid %s value '%s'. Allowed values are [%s]", type.c_str(), v.c_str(),
                        Join(*info.public_values, " ").c_str()));
  return Fail(Sprintf("invalid %s value '%s'. Allowed internal values are [%s]", type.c_str(), v.c_str(),
                      Join(*info.internal_values, " ").c_str()));
}

const std::vector<std::string>& TLSVersion::Enumerate() {
  static const std::vector<std::string> v = {"1.0", "1.1", "1.2", "1.3"};
  return v;
}

Result<void> TLSVersion::UnmarshalText(std::string_view text) {
  auto v = CaseInsensitiveValueInEnum(text, EnumInfo{"TLSVersion", Enumerate(), std::nullopt});
  value_ = v ? *v : "";
  if (!v) return std::unexpected(v.error());
  return {};
}

// These are the protocol's own version numbers; 0 stands for a value that is unset or failed to
// parse.
int TLSVersion::Version() const {
  if (value_ == "1.0") return 0x0301;
  if (value_ == "1.1") return 0x0302;
  if (value_ == "1.2") return 0x0303;
  if (value_ == "1.3") return 0x0304;
  return 0;
}

// The order carries meaning: DebugRegions() returns positions counted from 1, so "queue" is 1 and
// "agent" is 3. Inserting or moving a name renumbers those behind it.
const std::vector<std::string>& DebugRegionNames() {
  static const std::vector<std::string> names = {"queue",
                                                 "queue-groups",
                                                 "agent",
                                                 "agent-trace",
                                                 "agent-job",
                                                 "storage",
                                                 "notify-listen",
                                                 "pypi-json",
                                                 "token",
                                                 "services",
                                                 "router",
                                                 "dcf",
                                                 "cache",
                                                 "cache-nfs-time",
                                                 "cluster",
                                                 "scheduler",
                                                 "sync",
                                                 "sync-details",
                                                 "downloads",
                                                 "sweeper",
                                                 "source",
                                                 "minor-migrations",
                                                 "minor-migration-details",
                                                 "git",
                                                 "metrics",
                                                 "launcher",
                                                 "sysreqs",
                                                 "cranifest",
                                                 "readme-migration",
                                                 "alias-migration",
                                                 "store-macro",
                                                 "local-packages",
                                                 "rsync",
                                                 "cran-migration",
                                                 "election",
                                                 "election-trace",
                                                 "tracing",
                                                 "upsi",
                                                 "store",
                                                 "distro"};
  return names;
}

// Adds to regions_ without clearing it, so repeated calls accumulate. Names before a bad one stay
// stored when the call fails.
Result<void> DebugLogType::UnmarshalText(std::string_view text) {
  static const EnumInfo info{"DebugLogType", std::nullopt, DebugRegionNames()};
  for (const auto& piece : Split(text, ' ')) {
    // "verbose" is not a region name, so it is tested before the lookup. It also ends the reading:
    // words after it are neither stored nor checked.
    if (EqualFold(piece, "verbose")) {
      regions_.push_back(piece);
      return {};
    }
    auto name = CaseInsensitiveValueInEnum(piece, info);
    if (!name) return std::unexpected(name.error());
    if (std::find(regions_.begin(), regions_.end(), *name) == regions_.end()) regions_.push_back(*name);
  }
  return {};
}

std::string DebugLogType::String() const {
  return Join(regions_, " ");
}

// Exact comparison is enough for region names, since parsing stored the list's spelling. "verbose"
// anywhere replaces the selection with every number from 1 to the size of the list.
std::vector<int> DebugLogType::DebugRegions() const {
  const auto& names = DebugRegionNames();
  std::vector<int> out;
  bool verbose =
      std::any_of(regions_.begin(), regions_.end(), [](auto& r) { return EqualFold(r, "verbose"); });
  if (verbose) {
    for (size_t i = 0; i < names.size(); ++i) out.push_back(static_cast<int>(i) + 1);
    return out;
  }
  for (const auto& r : regions_) {
    auto it = std::find(names.begin(), names.end(), r);
    out.push_back(it == names.end() ? 0 : static_cast<int>(it - names.begin()) + 1);
  }
  return out;
}

std::string StorageClass::Description() const {
  static const std::pair<const char*, const char*> kTable[] = {
      {"cache", "[Storage].Cache"},       {"launcher", "[Storage].Launcher"},
      {"metrics", "[Storage].Metrics"},   {"packages", "[Storage].Packages"},
      {"cran", "[Storage].CRAN"},         {"bioconductor", "[Storage].Bioconductor"},
      {"binaries", "[Storage].Binaries"}, {"pypi", "[Storage].PyPI"}};
  for (const auto& [cls, desc] : kTable)
    if (name_ == cls) return desc;
  return "Unknown";
}

Result<std::string> ValidateAccessLogFormat(std::string_view text) {
  // The lower-case form is what callers get back, while the error shows the text as typed.
  std::string lower = ToLower(text);
  if (lower == "common" || lower == "combined") return lower;
  return Fail(Sprintf("invalid AccessLogFormat value %s, use \"common\" or \"combined\".",
                      std::string(text).c_str()));
}

// Case matters here, and "auto" counts as true. Any other text, including an empty one, gives
// nullopt, which callers must not confuse with false.
std::optional<bool> ParseRetention(std::string_view text) {
  if (text == "auto" || text == "yes" || text == "true") return true;
  if (text == "no" || text == "false") return false;
  return std::nullopt;
}

// ---- Logging and version texts ---------------------------------------------------------------------

Result<void> LogLevel::UnmarshalText(std::string_view text) {
  auto v = log::ParseLogLevel(text);
  if (!v) return std::unexpected(v.error());
  value = *v;
  return {};
}

Result<void> LogFormat::UnmarshalText(std::string_view text) {
  auto v = log::ParseLogFormat(text);
  if (!v) return std::unexpected(v.error());
  value = *v;
  return {};
}

// Raw is kept even when parsing fails, but Set turns true only after every field was read. Empty
// text succeeds with Set still false.
Result<void> VersionText::UnmarshalText(std::string_view text) {
  Raw = std::string(text);
  Set = false;
  Parts.clear();
  if (text.empty()) return {};
  // Collected locally so that a failure halfway leaves Parts empty.
  std::vector<int64_t> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find_first_of(".-", i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view field = text.substr(i, j - i);
    i = j + 1;
    // Neighbouring or trailing separators add no part: "1..2-" gives 1 and 2.
    if (field.empty()) continue;
    if (field.find_first_of(" \t\n\r\v\f") != std::string_view::npos)
      return Fail("Unable to parse version that contains whitespace: '" + Raw + "'");
    uint64_t n = 0;
    for (char c : field) {
      // Other characters are skipped, so "2.0-rc1" gives 2, 0 and 1, and a field without digits
      // counts as 0.
      if (c < '0' || c > '9') continue;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      if (n > static_cast<uint64_t>(INT64_MAX)) return Fail("Unable to parse version: '" + Raw + "'");
    }
    parts.push_back(static_cast<int64_t>(n));
  }
  Parts = std::move(parts);
  Set = true;
  return {};
}

}  // namespace kelvo::config
