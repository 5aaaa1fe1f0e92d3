/*
 * Checks how nullable scalars, times, raw JSON and GUIDs move between JSON and their members. J
 * parses a literal, FromJson fills an object and returns a result, and ToJson followed by
 * json::Encode gives the text to compare. Several tests decode into an object that already holds a
 * value, because null or a failed decode has to clear it. Error messages are checked too, in full
 * for strings and by prefix for integers.
 */
#include "records/nullable.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "expect_result.h"
#include "unit/records/json_text.h"

namespace kelvo::records {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

// Only null and JSON strings are accepted. In the messages 5 counts as float64 although it is
// whole, and arrays and objects have an empty type name, which leaves two spaces after "Type".
TEST(NullString, DecodeTable) {
  struct Case {
    const char* token;
    bool valid;
    const char* text;
    const char* err;  // empty: success
  } cases[] = {
      {"null", false, "", ""},
      {"\"x<y\"", true, "x<y", ""},
      {"\"\"", true, "", ""},
      {"5", false, "", "Type float64 can't be decoded to NullString: 5"},
      {"true", false, "", "Type bool can't be decoded to NullString: true"},
      {"[1]", false, "", "Type  can't be decoded to NullString: [1]"},
      {"{\"a\":1}", false, "", "Type  can't be decoded to NullString: {\"a\":1}"},
  };
  for (const auto& c : cases) {
    // Starting from a valid value exposes a decoder that returns early on null or on a wrong type:
    // "stale" would still be there.
    NullString s{"stale", true};
    auto r = FromJson(J(c.token), s);
    EXPECT_EQ(r.has_value(), std::string(c.err).empty()) << c.token;
    if (!r) {
      EXPECT_EQ(r.error().message, c.err);
    }
    EXPECT_EQ(s.Valid, c.valid) << c.token;
    EXPECT_EQ(s.String, c.text) << c.token;
  }
}

TEST(NullInt, DecodeTable) {
  NullInt64 a;
  ASSERT_TRUE(FromJson(J("-9223372036854775808"), a));
  EXPECT_TRUE(a.Valid);
  EXPECT_EQ(a.Int64, INT64_MIN);
  ASSERT_TRUE(FromJson(J("null"), a));
  EXPECT_EQ(a, NullInt64{});

  struct Case {
    const char* token;
    std::string prefix;
  } bad[] = {
      {"\"12\"", "Can't decode '\"12\"' to NullInt64: "},
      {"1.5", "Can't decode '1.5' to NullInt64: "},
      {"18446744073709551615", "Can't decode '18446744073709551615' to NullInt64: "},
      {"1e400", "Can't decode '"},  // parsed as a double by the reader; still an error, never a crash
      {"{}", "Can't decode '{}' to NullInt64: "},
  };
  for (const auto& c : bad) {
    NullInt64 v{7, true};
    // With exceptions off the library returns a discarded value for text it refuses, so FromJson
    // is reached and has to report the error itself.
    auto r = FromJson(nlohmann::json::parse(c.token, nullptr, false), v);
    ASSERT_FALSE(r) << c.token;
    // A search limited to position 0 can match only at the start, so this is a prefix test and the
    // rest of the message stays free.
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
    EXPECT_FALSE(v.Valid);
    EXPECT_EQ(v.Int64, 0);
  }

  // 40000 is above 32767, the 16-bit limit. A plain cast would wrap it to 40000 - 65536 = -25536,
  // so the range has to be checked first.
  NullInt16 s;
  auto r = FromJson(J("40000"), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Can't decode '40000' to NullInt16: ", 0), 0u);
  NullInt32 m;
  r = FromJson(J("true"), m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Can't decode 'true' to NullInt32: ", 0), 0u);
}

TEST(NullScalars, EncodeInvalidAsNull) {
  EXPECT_EQ(json::Encode(ToJson(NullString{}), 0), "null");
  EXPECT_EQ(json::Encode(ToJson(NullInt16{}), 0), "null");
  EXPECT_EQ(json::Encode(ToJson(NullInt32{}), 0), "null");
  EXPECT_EQ(json::Encode(ToJson(NullInt64{}), 0), "null");
  EXPECT_EQ(json::Encode(ToJson(NullTime{}), 0), "null");
  // RawJSON is the one type here whose ToJson gives a result to unwrap, because its text may fail
  // to parse.
  EXPECT_EQ(json::Encode(*ToJson(RawJSON{}), 0), "null");
  EXPECT_EQ(json::Encode(ToJson(NullString{"a&b", true}), 0), "\"a\\u0026b\"");
  EXPECT_EQ(json::Encode(ToJson(NullInt64{-3, true}), 0), "-3");
}

TEST(Time, FormatAndParseRoundTrip) {
  const char* texts[] = {
      "0001-01-01T00:00:00Z",
      "2021-03-05T10:11:12Z",
      "2021-03-05T10:11:12.5Z",
      "2021-03-05T10:11:12.123456789+05:30",
      "1969-12-31T23:59:59.000000001-08:00",
      "2024-02-29T00:00:00+14:00",
      "9999-12-31T23:59:59.999999999Z",
  };
  // Each text is already in its shortest form and must come back byte for byte. That includes the
  // offset, so keeping the instant alone would not do.
  for (const char* t : texts) {
    auto p = ParseTime(t);
    ASSERT_TRUE(p) << t << ": " << p.error().message;
    EXPECT_EQ(p->Format(), t);
  }
  EXPECT_EQ(Time{}.Format(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time{}.IsZero());
  // Trailing zeros of the fraction are dropped; a zero offset is written "Z".
  EXPECT_EQ(ValueOf(ParseTime("2021-03-05T10:11:12.500000+00:00")).Format(), "2021-03-05T10:11:12.5Z");
  // Digits past nanoseconds are cut off, not rounded.
  EXPECT_EQ(ValueOf(ParseTime("2021-03-05T10:11:12.0000000019Z")).Format(), "2021-03-05T10:11:12.000000001Z");
  // Rounding to nine digits would carry and end in 790.
  EXPECT_EQ(ValueOf(ParseTime("2021-03-05T10:11:12.12345678999Z")).Format(),
            "2021-03-05T10:11:12.123456789Z");
  // The same instant written in two offsets.
  EXPECT_TRUE(
      ValueOf(ParseTime("2021-03-05T10:00:00+02:00")).Equal(ValueOf(ParseTime("2021-03-05T08:00:00Z"))));
}

TEST(Time, ParseErrors) {
  const char* bad[] = {"",
                       "2021-03-05",
                       "2021-13-01T00:00:00Z",
                       "2021-02-29T00:00:00Z",
                       "2021-03-05T24:00:00Z",
                       "2021-03-05T10:11:12",
                       "2021-03-05T10:11:12.Z",
                       "2021-03-05 10:11:12Z",
                       "2021-03-05T10:11:12+0200",
                       "2021-03-05T10:11:12Zjunk"};
  for (const char* t : bad) {
    auto p = ParseTime(t);
    ASSERT_FALSE(p) << t;
    EXPECT_NE(p.error().message.find(std::string("\"") + t + "\""), std::string::npos) << p.error().message;
  }
  Time t;
  EXPECT_FALSE(FromJson(J("12"), t));
}

TEST(NullTime, DecodeAndEqual) {
  NullTime a, b;
  EXPECT_TRUE(a.Equal(b));  // two invalid values
  NullTime zero{Time{}, true};
  // A valid zero time is not the same as no time, so Equal can't compare the times alone.
  EXPECT_FALSE(a.Equal(zero));
  ASSERT_TRUE(FromJson(J("\"2020-01-02T03:04:05-01:00\""), b));
  EXPECT_TRUE(b.Valid);
  EXPECT_EQ(json::Encode(ToJson(b), 0), "\"2020-01-02T03:04:05-01:00\"");
  // b is still valid from the decode above, and the failure has to withdraw that.
  EXPECT_FALSE(FromJson(J("\"yesterday\""), b));
  EXPECT_FALSE(b.Valid);
  ASSERT_TRUE(FromJson(J("null"), b));
  EXPECT_FALSE(b.Valid);
}

TEST(RawJSON, CanonicalOnWrite) {
  RawJSON r;
  // The spelling of the input is not kept: members come out sorted at both levels, 2.50 becomes
  // 2.5 and 1e3 becomes 1000.
  ASSERT_TRUE(FromJson(J("{\"b\": 1, \"a\": \"<\", \"c\": [2.50, 1e3, {\"z\":true,\"y\":null}]}"), r));
  EXPECT_TRUE(r.Valid);
  auto v = ToJson(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::Encode(*v, 0), "{\"a\":\"\\u003c\",\"b\":1,\"c\":[2.5,1000,{\"y\":null,\"z\":true}]}");

  ASSERT_TRUE(FromJson(J("null"), r));
  EXPECT_FALSE(r.Valid);
  EXPECT_EQ(r.String, "");

  // Valid says that a text is present, not that it parses, so the failure shows up on encoding.
  RawJSON broken{"{not json", true};
  EXPECT_FALSE(ToJson(broken));
}

TEST(GUID, AcceptedForms) {
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",          "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",        "6ba7b8109dad11d180b400c04fd430c8",
  };
  for (const char* f : forms) {
    auto g = GUID::Parse(f);
    ASSERT_TRUE(g) << f << ": " << g.error().message;
    EXPECT_EQ(g->String(), want);
  }
  auto g = *GUID::Parse(want);
  EXPECT_EQ(g.URN(), "urn:uuid:" + want);
  EXPECT_EQ(g.MarshalBinary().size(), 16u);
  // The version is the first digit of the third group, 11d1. The clock sequence is 80b4 without
  // its two variant bits, 0x00b4. The time joins the first three groups in reverse, without the
  // version digit: 1d1, 9dad, 6ba7b810.
  EXPECT_EQ(g.Version(), 1);
  EXPECT_EQ(g.Variant(), "RFC4122");
  EXPECT_EQ(g.ClockSequence(), 0xb4);
  EXPECT_EQ(g.NodeID()[0], 0x00);
  EXPECT_EQ(g.NodeID()[5], 0xc8);
  EXPECT_EQ(g.Time(), 0x1d19dad6ba7b810);

  // Most of these have an accepted length, such as 36 with a wrong separator, 38 with parentheses
  // or 45 with urn:uuix:, so the characters have to be checked as well as the length.
  const char* bad[] = {"",
                       "6ba7b810-9dad-11d1-80b4-00c04fd430c",
                       "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
                       "6ba7b810-9dad-11d1-80b4-00c04fd430cg",
                       "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)",
                       "urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8"};
  for (const char* b : bad) EXPECT_FALSE(GUID::Parse(b)) << b;

  GUID j;
  ASSERT_TRUE(FromJson(J("\"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}\""), j));
  EXPECT_EQ(json::Encode(ToJson(j), 0), "\"" + want + "\"");
  EXPECT_FALSE(FromJson(J("42"), j));
}

}  // namespace
}  // namespace kelvo::records
