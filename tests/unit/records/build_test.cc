/*
 * Pins the JSON forms of the build records: status names against their numbers, the decoding of a
 * result with null or mistyped members, and the exact text of an encoded payload.
 */
#include "records/build.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvo::records {
namespace {

TEST(BuildStatus, NamesBothWays) {
  // The position in this array is the expected number, so "failed" is 1 and "cached" is 5;
  // reordering it breaks the loop.
  const char* names[] = {"unsubmitted", "failed", "skipped", "succeeded", "unknown", "cached"};
  for (int16_t i = 0; i < 6; ++i) {
    BuildStatus s;
    ASSERT_TRUE(FromJson(nlohmann::json(names[i]), s));
    EXPECT_EQ(s.value, i);
    EXPECT_EQ(json::Encode(ToJson(s), 0), std::string("\"") + names[i] + "\"");
  }
  BuildStatus s;
  ASSERT_TRUE(FromJson(nlohmann::json("queued"), s));  // a name the tool does not know
  EXPECT_EQ(s.value, BuildStatus::kUnknown);
  EXPECT_FALSE(FromJson(nlohmann::json(3), s));  // only names are read
  EXPECT_FALSE(FromJson(nlohmann::json(nullptr), s));
  // A number outside the table encodes as an empty string, not as "unknown".
  EXPECT_EQ(json::Encode(ToJson(BuildStatus{9}), 0), "\"\"");
}

TEST(BuildResult, ReadsNullExitCodesAndRefusesMistypedOnes) {
  BuildResult r;
  auto ok =
      FromJson(nlohmann::json::parse(
                   R"({"PACKAGE":"a","build_status":"cached","exit_code":null,"duration_nsec":7,"extra":1})"),
               r);
  ASSERT_TRUE(ok);
  // The key was "PACKAGE", so letter case does not matter in matching.
  EXPECT_EQ(r.Package, "a");
  EXPECT_FALSE(r.ExitCode.Valid);
  EXPECT_EQ(r.DurationNsec, 7);
  auto bad = FromJson(nlohmann::json::parse(R"({"exit_code":"1"})"), r);
  ASSERT_FALSE(bad);
  // rfind from position 0 matches only at the start, so the wording after the colon is left open.
  EXPECT_EQ(bad.error().message.rfind("Can't decode '\"1\"' to NullInt16: ", 0), 0u) << bad.error().message;
}

TEST(PackageBuildPayload, MembersInOrder) {
  PackageBuildPayload p;
  p.RepoId = NullInt64{3, true};
  p.Packages = {"a"};
  // Members never set are still written, with their zero values.
  EXPECT_EQ(json::Encode(ToJson(p), 0),
            R"({"repo_id":3,"packages":["a"],"r_version":"","macro_tx":0,"output_dir":"","build_image":"",)"
            R"("output_bucket":"","output_bucket_dir":"","no_cache":false,"builder_name":"","debug":false,)"
            R"("preserve":false})");
}

}  // namespace
}  // namespace kelvo::records
