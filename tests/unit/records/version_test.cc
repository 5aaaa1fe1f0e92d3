/*
 * Exercises the parsing, ordering and JSON forms of package versions, manifest versions and
 * Bioconductor version records. Parsing yields both the raw text and a list of numeric parts, and
 * the tests separate operations that depend on the text from those that depend on the numbers.
 * Tables hold the expected result for each input, and failed parses are checked by their full
 * message.
 */
#include "records/version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "expect_result.h"

namespace kelvo::records {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

TEST(Version, ParseTable) {
  // Dots and hyphens both separate parts, and empty pieces are dropped, so 1..2 gives 1 and 2. A
  // piece without digits counts as 0, while 0rc2 in 1.0rc2 counts as 2. Parts keeps every number,
  // but the named fields stop at the fourth: 1.2.3.4.5 has five parts and Rev 4.
  struct Case {
    const char* text;
    std::vector<int64_t> parts;
    int64_t major, minor, patch, rev;
  } cases[] = {
      {"3.5.2", {3, 5, 2}, 3, 5, 2, 0},
      {"1.2-3", {1, 2, 3}, 1, 2, 3, 0},
      {"2022.07.2-11", {2022, 7, 2, 11}, 2022, 7, 2, 11},
      {"1..2", {1, 2}, 1, 2, 0, 0},
      {".1.", {1}, 1, 0, 0, 0},
      {"a.b", {0, 0}, 0, 0, 0, 0},
      {"1.0rc2", {1, 2}, 1, 2, 0, 0},
      {"1.2.3.4.5", {1, 2, 3, 4, 5}, 1, 2, 3, 4},
      {"9223372036854775807", {INT64_MAX}, INT64_MAX, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = ParseNewVersion(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_TRUE(v->Set);
    EXPECT_EQ(v->Raw, c.text);
    EXPECT_EQ(v->Parts, c.parts) << c.text;
    EXPECT_EQ(v->Major, c.major);
    EXPECT_EQ(v->Minor, c.minor);
    EXPECT_EQ(v->Patch, c.patch);
    EXPECT_EQ(v->Rev, c.rev);
  }
  // Empty text is a successful parse of an unset version, so callers must look at Set as well as
  // at the result.
  auto e = ParseNewVersion("");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->Set);

  // The last row is past INT64_MAX, which the table above accepts; an overflowing part is an
  // error, not a clamped or wrapped number.
  struct Bad {
    const char* text;
    const char* err;
  } bad[] = {
      {"1.0 beta", "Unable to parse version that contains whitespace: '1.0 beta'"},
      {"1.\t2", "Unable to parse version that contains whitespace: '1.\t2'"},
      {"1.99999999999999999999", "Unable to parse version: '1.99999999999999999999'"},
  };
  for (const auto& b : bad) {
    auto v = ParseNewVersion(b.text);
    ASSERT_FALSE(v) << b.text;
    EXPECT_EQ(v.error().message, b.err);
  }
}

TEST(Version, NewShortEquals) {
  Version v = NewVersion(4, 1, 2);
  EXPECT_EQ(v.String(), "4.1.2");
  EXPECT_EQ(v.Short(), "4.1");
  EXPECT_EQ(v.Parts, (std::vector<int64_t>{4, 1, 2}));
  // Both texts parse to the parts 1 and 0, yet they are not equal: Equals tells apart spellings
  // that the numbers alone would not.
  EXPECT_FALSE(ValueOf(ParseNewVersion("1.0")).Equals(ValueOf(ParseNewVersion("1.00"))));
  EXPECT_TRUE(ValueOf(ParseNewVersion("1.0")).Equals(ValueOf(ParseNewVersion("1.0"))));
}

TEST(Version, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"3.10", "3.9", 1},
      {"3.9", "3.10", -1},
      {"1.2.3.0", "1.2.3", -1},
      {"1.2.3", "1.2.3.0", 1},
      {"", "", 0},
      {"", "0", -1},
      {"0", "", 1},
      {"1.0", "1.0.0", -1},
      {"1.0.0", "1.0", 1},
      {"2.0", "2.0", 0},
      {"1.2.3.4", "1.2.3.4.0", -1},
      {"1-2", "1.2", -1},
      {"01.2", "1.2", -1},
  };
  for (const auto& c : cases) {
    auto a = *ParseNewVersion(c.a), b = *ParseNewVersion(c.b);
    EXPECT_EQ(CompareVersions(a, b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(Version, JsonForms) {
  EXPECT_EQ(json::Encode(ToJson(Version{}), 0), "null");
  // The raw text is written, so the leading zero survives a round trip.
  EXPECT_EQ(json::Encode(ToJson(*ParseNewVersion("01.2")), 0), "\"01.2\"");

  // Starting from a set version shows that null clears the old value instead of leaving it in
  // place.
  Version v = NewVersion(1, 2, 3);
  ASSERT_TRUE(FromJson(nlohmann::json(nullptr), v));
  EXPECT_FALSE(v.Set);
  EXPECT_EQ(v.Raw, "");
  ASSERT_TRUE(FromJson(nlohmann::json("2.1-4"), v));
  EXPECT_TRUE(v.Set);
  EXPECT_EQ(v.Patch, 4);
  EXPECT_FALSE(FromJson(nlohmann::json(5), v));

  Version u;
  auto r = FromJson(nlohmann::json("1 2"), u);
  ASSERT_FALSE(r);
  EXPECT_FALSE(u.Set);  // a parse error leaves Set as it was

  Version t = NewVersion(1, 1, 1);
  ASSERT_TRUE(t.UnmarshalText(""));
  EXPECT_FALSE(t.Set);
  EXPECT_TRUE(t.Parts.empty());
  ASSERT_TRUE(t.UnmarshalText("3.4"));
  EXPECT_TRUE(t.Set);
  EXPECT_EQ(t.Minor, 4);
}

TEST(ManifestVersion, ComparisonTable) {
  auto M = [](const char* s) { return *ParseNewManifestVersion(s); };
  // Slash separates parts here as well as dot. The two spellings have the same order, so
  // LessThanOrEqual holds while Equals does not.
  auto a = M("1/2/3"), b = M("1.2.3");
  EXPECT_EQ(a.Parts, b.Parts);
  EXPECT_EQ(a.Schema, 1);
  EXPECT_EQ(a.Minor, 3);
  EXPECT_FALSE(a.LessThan(b));
  EXPECT_FALSE(a.GreaterThan(b));
  EXPECT_TRUE(a.LessThanOrEqual(b));
  EXPECT_FALSE(a.Equals(b));

  // The major comparisons look at the first two parts: 1.2.3 and 1.2.4 match, 1.3 and 1.2.9 do
  // not. A missing part sorts below a written zero, so 1.2 is less than 1.2.0. When just one side
  // is empty, all five answers are false, so a false LessThan does not imply that the other order
  // holds.
  struct Case {
    const char* a;
    const char* b;
    bool lt, gt, le, eq_major, lt_major;
  } cases[] = {
      {"1.2.3", "1.2.4", true, false, true, true, false}, {"1.3", "1.2.9", false, true, false, false, false},
      {"1.2", "1.2.0", true, false, true, true, false},   {"2.0", "1.9", false, true, false, false, false},
      {"1.1", "2.0", true, false, true, false, true},     {"", "", false, false, true, true, false},
      {"", "1.0", false, false, false, false, false},     {"1.0", "", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto x = M(c.a), y = M(c.b);
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(x.LessThan(y), c.lt);
    EXPECT_EQ(x.GreaterThan(y), c.gt);
    EXPECT_EQ(x.LessThanOrEqual(y), c.le);
    EXPECT_EQ(x.EqualsMajor(y), c.eq_major);
    EXPECT_EQ(x.LessThanMajor(y), c.lt_major);
  }
  EXPECT_FALSE(ParseNewManifestVersion("1 /2"));
  ManifestVersion j;
  ASSERT_TRUE(FromJson(nlohmann::json("3/1"), j));
  EXPECT_EQ(j.Major, 1);
  EXPECT_EQ(json::Encode(ToJson(j), 0), "\"3/1\"");
}

TEST(BioconductorVersion, JsonSplitsBaseAndAdditionalKinds) {
  const char* text =
      R"({"version":"3.11","release":true,"types":["bioc","workflows"],"additional_types":["books"]})";
  BioconductorVersion b;
  ASSERT_TRUE(FromJson(nlohmann::json::parse(text), b));
  // Decoding joins both lists into Types and leaves AdditionalTypes empty. The encoder therefore
  // has to split them again by kind, which puts books back under additional_types.
  EXPECT_EQ(b.Types, (std::vector<std::string>{"bioc", "workflows", "books"}));
  EXPECT_TRUE(b.AdditionalTypes.empty());
  EXPECT_FALSE(b.Devel);
  EXPECT_EQ(json::Encode(ToJson(b), 0), text);

  // False flags and an empty additional list are left out of the text, not written as false or [].
  BioconductorVersion only_base{"3.12", true, false, {"data/annotation"}, {}};
  EXPECT_EQ(json::Encode(ToJson(only_base), 0),
            R"({"version":"3.12","devel":true,"types":["data/annotation"]})");
}

}  // namespace
}  // namespace kelvo::records
