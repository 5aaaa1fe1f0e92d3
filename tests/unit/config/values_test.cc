/*
 * Checks how configuration texts become typed values and how those values print back. Tables of
 * input and expected result feed free parsers that return a result, or types whose UnmarshalText
 * stores into an object; for the latter the tests also look at what a failed call leaves behind.
 * Error messages are largely compared as whole texts, so rewording one in a parser breaks these
 * tests.
 */
#include "config/values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "expect_result.h"

namespace kelvo::config {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

// A number may lack digits on one side of the point, and a bare 0 needs no unit. The last two rows
// are the ends of the int64 nanosecond range; the negative one has a magnitude one above
// INT64_MAX, so it cannot be parsed as a positive int64 and then negated.
TEST(Duration, ParsesStandardForms) {
  struct Case {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"300ms", 300 * kMillisecond},
      {"1.5h", 90 * kMinute},
      {"2h45m", 2 * kHour + 45 * kMinute},
      {"-1m", -kMinute},
      {"+5s", 5 * kSecond},
      {"720h", 720 * kHour},
      {"1us", kMicrosecond},
      {"1\xC2\xB5s", kMicrosecond},
      {".5s", 500 * kMillisecond},
      {"1.s", kSecond},
      {"100ns", 100},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().message;
    EXPECT_EQ(*d, c.want) << c.in;
  }
}

// Days are a form of their own, one whole number directly followed by d. So 1d12h falls to the
// ordinary parser, which knows no d, while the 20-digit count takes the day form and fails in the
// integer parse, hence its different wording.
TEST(Duration, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"5", "time: missing unit in duration \"5\""},
      {"1d12h", "time: unknown unit \"d\" in duration \"1d12h\""},
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"1h x", "time: unknown unit \"h x\" in duration \"1h x\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"d", "time: invalid duration \"d\""},
      {"3 d", "time: unknown unit \" d\" in duration \"3 d\""},
      {"99999999999999999999d", "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error().message, c.want) << c.in;
  }
}

// Calendar days follow the zone's calendar, so a day across a DST change is 23 or 25 hours.
TEST(Duration, CalendarDays) {
  // The sign in a POSIX rule counts west of Greenwich, so CET-1 is UTC+1. Summer time runs from
  // the last Sunday of March to the last Sunday of October.
  auto berlin = TimeZone::FromRule("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(berlin);
  auto at = [](int64_t unix_sec) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unix_sec));
  };
  // From March 20, 20 days reach April 9 across the spring change: 20 * 24 - 1 = 479 hours. Ten
  // days stop on March 30, before it, and give a plain 240. Back 3 days from April 2 is 72 - 1 =
  // 71, and 30 days from October 20 are 720 + 1 = 721.
  struct Case {
    int64_t now;
    const char* in;
    int64_t want;
  } cases[] = {
      {1710936000, "20d", 479 * kHour},  // 2024-03-20 13:00 CET, summer time from March 31
      {1710936000, "+10d", 240 * kHour},    {1712059200, "-3d", -71 * kHour},  // 2024-04-02 14:00 CEST
      {1729425600, "30d", 721 * kHour},     // 2024-10-20 14:00 CEST, winter time from October 27
      {1729425600, "1000000d", INT64_MAX},  // beyond the nanosecond range: saturates
      {1729425600, "-1000000d", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in, at(c.now), *berlin);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(*d, c.want) << c.in << " from " << c.now;
  }
  // Without a zone: local time from the system clock.
  auto now = std::chrono::system_clock::now();
  auto local = ParseDuration("30d", now, TimeZone::Local());
  auto d = ParseDuration("30d");
  ASSERT_TRUE(local && d);
  EXPECT_NEAR(static_cast<double>(*d), static_cast<double>(*local), static_cast<double>(2 * kSecond));
}

// From one second up, zero units below the largest one are kept, as in 1h0m0s. Below a second a
// single unit carries the fraction: 1500 ns print as 1.5 microseconds.
TEST(Duration, Prints) {
  struct Case {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {kHour, "1h0m0s"},
      {90 * kSecond, "1m30s"},
      {65 * kSecond, "1m5s"},
      {300 * kMillisecond, "300ms"},
      {1500 * kMillisecond, "1.5s"},
      {kMicrosecond + 500, "1.5\xC2\xB5s"},
      {7, "7ns"},
      {-kMinute, "-1m0s"},
      {720 * kHour, "720h0m0s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.in;
}

TEST(Duration, UnmarshalErrorLeavesZero) {
  // Starts non-zero, since otherwise the zero after the failed parse would prove nothing.
  Duration d(5 * kSecond);
  EXPECT_FALSE(d.UnmarshalText("soon"));
  EXPECT_EQ(d.Nanoseconds(), 0);
}

// Units are powers of 1024 in every spelling here: 100MB is 100 * 1048576 = 104857600, and 3 KILO
// is 3 * 1024 = 3072.
TEST(Size, Parses) {
  struct Case {
    const char* in;
    uint64_t want;
  } cases[] = {
      {"100MB", 104857600},
      {"100 mb", 104857600},
      {"100M", 104857600},
      {"1KB", 1024},
      {"7", 7},
      {"7b", 7},
      {"7 byte", 7},
      {"2 gigabytes", 2ull << 30},
      {"1TB", 1ull << 40},
      {"1p", 1ull << 50},
      {"15EB", 15ull << 60},
      {"3 KILO", 3072},
  };
  for (const auto& c : cases) {
    auto n = ParseSize(c.in);
    ASSERT_TRUE(n) << c.in << ": " << n.error().message;
    EXPECT_EQ(*n, c.want) << c.in;
  }
}

// A capital prefix with a small b means bits and is refused, although all-lower mb is accepted as
// bytes. The trailing space belongs to the expected message.
TEST(Size, Errors) {
  EXPECT_EQ(FailureOf(ParseSize("10Mb")).message,
            "unit with capital unit prefix and lower case unit (b) - bits, not bytes ");
  EXPECT_EQ(FailureOf(ParseSize("MB")).message, "invalid size syntax: \"MB\"");
  EXPECT_EQ(FailureOf(ParseSize("10 parsecs")).message, "invalid size syntax: \"10 parsecs\"");
  EXPECT_EQ(FailureOf(ParseSize(" 10MB")).message, "invalid size syntax: \" 10MB\"");
  // Overflow is a range error and stores the largest value.
  ByteSize s;
  // 16 * 2^60 is 2^64, one more than UINT64_MAX, while 15EB still fits.
  auto r = s.UnmarshalText("16EB");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "size out of range: \"16EB\"");
  EXPECT_EQ(s.Bytes(), UINT64_MAX);
  EXPECT_FALSE(ParseSize("99999999999999999999"));
}

// The unit is the largest that divides the value without remainder, so printing loses nothing:
// 1536 is one and a half times 1024 and stays in bytes.
TEST(Size, Prints) {
  EXPECT_EQ(FormatSize(0), "0B");
  EXPECT_EQ(FormatSize(104857600), "100MB");
  EXPECT_EQ(FormatSize(1536), "1536B");
  EXPECT_EQ(FormatSize(1024), "1KB");
  EXPECT_EQ(FormatSize(3ull << 60), "3EB");
  EXPECT_EQ(FormatSize(1ull << 40), "1TB");
}

TEST(MemoryCacheSize, DerivedValues) {
  MemoryCacheSizeSetting m;
  ASSERT_TRUE(m.UnmarshalText("100MB"));
  EXPECT_EQ(m.Bytes(), 104857600u);
  EXPECT_EQ(m.Counters(), 2330u);
  EXPECT_EQ(m.MaxFileSize(), 10485760u);
  EXPECT_EQ(m.MarshalText(), "100MB");
}

// The result has the enum's spelling, not the caller's. Internal values match too, but an error
// names them only when there is no public list. Messages drop the Type ending of the type name.
TEST(Enum, CaseInsensitiveValueInEnum) {
  EnumInfo both{"ColourType", std::vector<std::string>{"Red", "Green"}, std::vector<std::string>{"infra"}};
  EXPECT_EQ(*CaseInsensitiveValueInEnum("GREEN", both), "Green");
  EXPECT_EQ(*CaseInsensitiveValueInEnum("Infra", both), "infra");
  EXPECT_EQ(FailureOf(CaseInsensitiveValueInEnum("blue", both)).message,
            "invalid Colour value 'blue'. Allowed values are [Red Green]");
  EnumInfo internal{"Hidden", std::nullopt, std::vector<std::string>{"a", "b"}};
  EXPECT_EQ(FailureOf(CaseInsensitiveValueInEnum("c", internal)).message,
            "invalid Hidden value 'c'. Allowed internal values are [a b]");
  EnumInfo none{"PlainType", std::nullopt, std::nullopt};
  EXPECT_EQ(FailureOf(CaseInsensitiveValueInEnum("x", none)).message,
            "Plain is not an enumeration type. Required interfaces: PublicEnumerator or InternalEnumerator.");
}

TEST(TLSVersion, ParsesAndMaps) {
  struct Case {
    const char* in;
    int version;
  } cases[] = {{"1.0", 769}, {"1.1", 770}, {"1.2", 771}, {"1.3", 772}};
  for (const auto& c : cases) {
    TLSVersion t;
    ASSERT_TRUE(t.UnmarshalText(c.in));
    EXPECT_EQ(t.Version(), c.version);
  }
  // Holds a valid version first, to show that the failed call clears it.
  TLSVersion t;
  ASSERT_TRUE(t.UnmarshalText("1.3"));
  auto r = t.UnmarshalText("1.4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid TLSVersion value '1.4'. Allowed values are [1.0 1.1 1.2 1.3]");
  EXPECT_EQ(t.String(), "");
  EXPECT_EQ(t.Version(), 0);
}

TEST(DebugLogType, Regions) {
  DebugLogType d;
  // Words match in any case and a repeated one is stored once. Regions come out in list order, 17
  // before 13, not sorted.
  ASSERT_TRUE(d.UnmarshalText("sync SYNC"));
  EXPECT_EQ(d.String(), "sync");
  ASSERT_TRUE(d.Set("Cache"));  // adds to the list already held
  EXPECT_EQ(d.String(), "sync cache");
  EXPECT_EQ(d.DebugRegions(), (std::vector<int>{17, 13}));

  // Two blanks enclose an empty word, which is refused; the word before it stays in the list.
  DebugLogType two_spaces;
  auto r = two_spaces.UnmarshalText("sync  cache");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message.starts_with("invalid DebugLog value ''. Allowed internal values are [queue "));
  EXPECT_EQ(two_spaces.String(), "sync");

  DebugLogType verbose;
  // Parsing stops at Verbose, so the misspelt word after it neither fails nor is stored, and all
  // regions count as on.
  ASSERT_TRUE(verbose.UnmarshalText("sync Verbose misspelt"));
  EXPECT_EQ(verbose.String(), "sync Verbose");
  EXPECT_EQ(verbose.DebugRegions().size(), DebugRegionNames().size());

  DebugLogType bad;
  EXPECT_TRUE(FailureOf(bad.UnmarshalText("synk"))
                  .message.starts_with("invalid DebugLog value 'synk'. Allowed internal"));
  EXPECT_EQ(DebugRegionNames().size(), 40u);
  EXPECT_EQ(DebugRegionNames().back(), "distro");
}

TEST(SmallTypes, StorageAccessLogRetention) {
  EXPECT_EQ(StorageClass("pypi").Description(), "[Storage].PyPI");
  EXPECT_EQ(StorageClass("cran").Description(), "[Storage].CRAN");
  EXPECT_EQ(StorageClass("CRAN").Description(), "Unknown");
  EXPECT_EQ(*ValidateAccessLogFormat("Combined"), "combined");
  EXPECT_EQ(FailureOf(ValidateAccessLogFormat("JSON")).message,
            "invalid AccessLogFormat value JSON, use \"common\" or \"combined\".");
  EXPECT_EQ(ParseRetention("auto"), true);
  EXPECT_EQ(ParseRetention("no"), false);
  EXPECT_EQ(ParseRetention("Yes"), std::nullopt);
}

TEST(SmallTypes, LogLevelFormatVersion) {
  LogLevel l;
  ASSERT_TRUE(l.UnmarshalText("warn"));
  EXPECT_EQ(l.value, "WARN");
  EXPECT_EQ(FailureOf(l.UnmarshalText("WARNING")).message,
            "invalid Log Level value 'WARNING'. Allowed values are [TRACE DEBUG INFO WARN ERROR]");
  LogFormat f;
  ASSERT_TRUE(f.UnmarshalText("json"));
  EXPECT_EQ(f.value, "JSON");

  VersionText v;
  // Dots and dashes both separate parts. The failed parse that follows must turn Set off again.
  ASSERT_TRUE(v.UnmarshalText("4.3-1"));
  EXPECT_TRUE(v.Set);
  EXPECT_EQ(v.Parts, (std::vector<int64_t>{4, 3, 1}));
  EXPECT_EQ(FailureOf(v.UnmarshalText("4.3 beta")).message,
            "Unable to parse version that contains whitespace: '4.3 beta'");
  EXPECT_FALSE(v.Set);
  EXPECT_EQ(FailureOf(v.UnmarshalText("1.99999999999999999999")).message,
            "Unable to parse version: '1.99999999999999999999'");
}

TEST(Quote, Forms) {
  // The byte 0xff is not valid UTF-8 and is escaped, while the two bytes of é pass unchanged.
  // QuoteBack keeps backticks unless the text holds a backtick or a control character.
  EXPECT_EQ(Quote("a\"b\\\n\x01\xff"
                  "\xc3\xa9"),
            "\"a\\\"b\\\\\\n\\x01\\xff\xc3\xa9\"");
  EXPECT_EQ(QuoteBack("maybe"), "`maybe`");
  EXPECT_EQ(QuoteBack("a`b"), "\"a`b\"");
  EXPECT_EQ(QuoteBack("a\x01"), "\"a\\x01\"");
}

}  // namespace
}  // namespace kelvo::config
