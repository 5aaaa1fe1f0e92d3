// Time-zone rules over arbitrary text: the first eight bytes pick an instant, the rest is the rule.
// An accepted zone must show every instant at an offset within 26 hours, and the clock time it shows
// must lead back to that instant (or to the earlier one showing the same time). For rules shaped like real
// zones (changes in months at least two apart, at whole hours within the day), the C library reading the
// same text in TZ must agree on offset and abbreviation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "util/time_zone.h"

namespace {

// "Mm.w.d" or "Mm.w.d/h" with m in 1..12 and h in 0..24; the month, or 0 for anything else.
int PlainChangeMonth(std::string_view s) {
  size_t slash = s.find('/');
  std::string_view date = s.substr(0, slash);
  int m = 0, w = 0, d = 0, n = 0;
  std::string text(date);
  if (std::sscanf(text.c_str(), "M%2d.%1d.%1d%n", &m, &w, &d, &n) != 3 ||
      static_cast<size_t>(n) != text.size())
    return 0;
  if (slash != std::string_view::npos) {
    std::string_view h = s.substr(slash + 1);
    if (h.empty() || h.size() > 2 || h.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    if (std::atoi(std::string(h).c_str()) > 24) return 0;
  }
  return m;
}

bool ShapedLikeARealZone(std::string_view rule) {
  size_t a = rule.find(',');
  if (a == std::string_view::npos) return true;
  size_t b = rule.find(',', a + 1);
  if (b == std::string_view::npos) return false;
  int m1 = PlainChangeMonth(rule.substr(a + 1, b - a - 1)), m2 = PlainChangeMonth(rule.substr(b + 1));
  int gap = m1 > m2 ? m1 - m2 : m2 - m1;
  return m1 >= 2 && m1 <= 11 && m2 >= 2 && m2 <= 11 && gap >= 2;
}

void Check(const kelvo::TimeZone& zone, int64_t t) {
  auto z = zone.At(t);
  if (!z) return;
  if (z->offset <= -26 * 3600 || z->offset >= 26 * 3600 || z->abbreviation.size() < 3) __builtin_trap();
  kelvo::CivilTime shown = kelvo::CivilAt(t, z->offset);
  auto back = zone.FromCivil(shown);
  if (!back || *back > t) __builtin_trap();
  auto again = zone.At(*back);
  if (!again) __builtin_trap();
  kelvo::CivilTime c = kelvo::CivilAt(*back, again->offset);
  if (c.year != shown.year || c.month != shown.month || c.day != shown.day || c.hour != shown.hour ||
      c.minute != shown.minute || c.second != shown.second)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t seed;
  std::memcpy(&seed, data, 8);
  std::string rule(reinterpret_cast<const char*>(data) + 8, size - 8);
  auto zone = kelvo::TimeZone::FromRule(rule);
  if (!zone) return 0;
  if (rule.find('\0') != std::string::npos) __builtin_trap();

  (void)zone->At(seed);  // any instant at all: an answer or an error, never a crash

  // Around a millennium either side of 1970, and the hours after the chosen instant.
  int64_t t = static_cast<int64_t>(static_cast<uint64_t>(seed) % (uint64_t{1} << 36)) - (int64_t{1} << 35);
  for (int64_t step : {0, 1800, 3600, 5400, 86400, 86400 * 180}) Check(*zone, t + step);
  // Calendar fields past their range carry over instead of failing.
  kelvo::CivilTime odd{2024,
                       1 + static_cast<int>(seed % 40),
                       static_cast<int>((seed >> 8) % 4000),
                       static_cast<int>((seed >> 20) % 100),
                       0,
                       0,
                       0};
  (void)zone->FromCivil(odd);

  // The C library computes the change dates of years before 1971 as those of 1970, so compare after that.
  if (ShapedLikeARealZone(rule)) {
    setenv("TZ", rule.c_str(), 1);
    tzset();
    int64_t later = 63072000 + static_cast<int64_t>(static_cast<uint64_t>(seed) % 12000000000);  // 1972..2350
    time_t tt = static_cast<time_t>(later);
    struct tm tm {};
    if (localtime_r(&tt, &tm)) {
      auto z = zone->At(later);
      if (!z || z->offset != tm.tm_gmtoff || z->abbreviation != tm.tm_zone) __builtin_trap();
    }
  }
  return 0;
}
