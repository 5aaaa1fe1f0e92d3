// Time zones given by rule, calendar arithmetic across clock changes, and the printed time forms.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "util/time_format.h"
#include "util/time_zone.h"

namespace kelvo {
namespace {

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kChatham = "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45";

TimeZone Zone(const char* rule) {
  auto z = TimeZone::FromRule(rule);
  EXPECT_TRUE(z) << rule << ": " << z.error().message;
  return z ? *z : TimeZone::Local();
}

TEST(TimeZone, RuleZonesChangeAtTheirInstants) {
  struct Case {
    const char* rule;
    int64_t at;
    int32_t offset;
    const char* abbreviation;
  } cases[] = {
      {kBerlin, 1711846799, 3600, "CET"},  // 2024-03-31 01:59:59 CET, the last second of winter time
      {kBerlin, 1711846800, 7200, "CEST"},
      {kBerlin, 1729990799, 7200, "CEST"},  // 2024-10-27 02:59:59 CEST
      {kBerlin, 1729990800, 3600, "CET"},
      {kNewYork, 1710053999, -18000, "EST"},  // second Sunday of March
      {kNewYork, 1710054000, -14400, "EDT"},
      {kNewYork, 1730613600, -18000, "EST"},  // first Sunday of November
      // Southern hemisphere: summer time spans New Year.
      {kChatham, 1704067200, 49500, "+1345"},
      {kChatham, 1712411999, 49500, "+1345"},
      {kChatham, 1712412000, 45900, "+1245"},
      {kChatham, 1727532000, 49500, "+1345"},
      // Winter time as the daylight-saving rule, a negative saving.
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 1704067200, 0, "GMT"},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 1719828000, 3600, "IST"},
      // Daylight saving all year, also in the first hours of a year in UTC.
      {"EST5EDT,0/0,J365/25", 1735696800, -14400, "EDT"},
      {"EST5EDT,0/0,J365/25", 1719828000, -14400, "EDT"},
      // Julian days never count February 29: J60 is March 1 in a leap year too.
      {"AAA3BBB,J60/0,J300", 951879599, -10800, "AAA"},  // 2000-02-29 23:59:59 local
      {"AAA3BBB,J60/0,J300", 951879600, -7200, "BBB"},
      {"<+04>-4", 1719828000, 14400, "+04"},
      {"IST-5:30", 1719828000, 19800, "IST"},
      {"UTC0", 0, 0, "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " at " + std::to_string(c.at));
    auto z = Zone(c.rule).At(c.at);
    ASSERT_TRUE(z) << z.error().message;
    EXPECT_EQ(z->offset, c.offset);
    EXPECT_EQ(z->abbreviation, c.abbreviation);
  }
}

TEST(TimeZone, RulesThatDoNotReadAreRefused) {
  for (const char* rule :
       {"", "UTC", "AB0", "CET-1CEST", "CET-1CEST,M3.5.0", "CET-25", "CET-1:60", "CET-1CEST,M13.1.0,M10.5.0",
        "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,J0,J300", "CET-1CEST,366,J300",
        "CET-1CEST,M3.5.0/168,M10.5.0", ":Europe/Berlin", "Europe/Berlin", "<+0>0", "<+04-4", "UTC0 ",
        "CET-1CEST,M3.5.0,M10.5.0,"}) {
    auto z = TimeZone::FromRule(rule);
    EXPECT_FALSE(z) << "\"" << rule << "\"";
    if (!z) {
      EXPECT_NE(z.error().message.find(std::string("\"") + rule + "\""), std::string::npos);
    }
  }
}

// Like mktime with the daylight-saving flag unknown; fields past their range carry over.
TEST(TimeZone, ClockTimesBackToInstants) {
  struct Case {
    CivilTime local;
    int64_t want;
  } cases[] = {
      {{2024, 7, 1, 12, 0, 0}, 1719828000},
      {{2024, 3, 31, 2, 30, 0}, 1711848600},   // skipped by the change: counts in winter time
      {{2024, 10, 27, 2, 30, 0}, 1729989000},  // shown twice: the earlier
      {{2024, 1, 32, 12, 0, 0}, 1706785200},   // February 1
      {{2023, 14, 1, 12, 0, 0}, 1706785200},
  };
  TimeZone berlin = Zone(kBerlin);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.local.month) + "-" + std::to_string(c.local.day));
    auto t = berlin.FromCivil(c.local);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, c.want);
  }
}

// Both forms refuse an instant whose year the C library cannot hold, with the same text.
TEST(TimeZone, InstantsBeyondTheCalendar) {
  for (const TimeZone& z : {TimeZone::Local(), Zone("UTC0"), Zone(kBerlin)}) {
    for (int64_t t : {INT64_MAX, INT64_MIN}) {
      auto s = FormatZoneStamp(t, z);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, std::to_string(t) + " is not a time that can be shown");
    }
  }
}

TEST(TimeFormat, ZoneStamps) {
  EXPECT_EQ(FormatZoneStamp(1711800000, Zone(kBerlin)).value_or(""), "2024-03-30 13:00:00 CET");
  EXPECT_EQ(FormatZoneStamp(1712059200, Zone(kBerlin)).value_or(""), "2024-04-02 14:00:00 CEST");
  EXPECT_EQ(FormatZoneStamp(0, Zone(kNewYork)).value_or(""), "1969-12-31 19:00:00 EST");
}

TEST(TimeFormat, LongDates) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"2021-03-05T10:11:12Z", "March 5, 2021"},
      {"2021-03-05T23:30:00.25-05:00", "March 5, 2021"},  // the date in its own offset, not in UTC
      {"2020-12-31t10:00:00z", "December 31, 2020"},
      {"2024-02-29T00:00:00+14:00", "February 29, 2024"},
      {"2021-02-29T00:00:00Z", "January 1, 0001"},
      {"2021-03-05T10:11:12", "January 1, 0001"},
      {"2021-03-05T10:11:12+24:00", "January 1, 0001"},
      {"March 5, 2021", "January 1, 0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDate(c.in), c.want) << c.in;
}

TEST(TimeFormat, UtcForms) {
  EXPECT_EQ(FormatUtcDay(-1), "1969-12-31");
  EXPECT_EQ(FormatUtcDay(1709647629), "2024-03-05");
  EXPECT_EQ(FormatLogStamp(1709647629123), "2024-03-05T14:07:09.123Z");
  EXPECT_EQ(FormatLogStamp(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(FormatRfc3339(-62135596800, 0, 0), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRfc3339(1709647629, 500000000, -12600), "2024-03-05T10:37:09.5-03:30");
}

}  // namespace
}  // namespace kelvo
