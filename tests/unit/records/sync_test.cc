// The sync records and the package listing reader.
#include "records/sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvo::records {
namespace {

TEST(PackageListing, ReadsOnlyTheShownMembers) {
  // The first element sets decoys ahead of its real version: links holds an id and name of its own
  // and binary_record a version of its own. A reader that took keys at any depth could report 9, x
  // or no.
  auto l = DecodePackageListing(
      R"([{"ID":7,"Name":"a","links":[{"id":9,"name":"x"}],"binary_record":{"version":"no"},"version":"1.0"},)"
      R"( {"id":-1,"name":5,"version":null},)"
      R"( {"id":8,"name":"b\u00e9","version":"2"}])");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Id, 7u);  // keys match ignoring case; nested members are not the package's
  EXPECT_EQ(l[0].Name, "a");
  EXPECT_EQ(l[0].Version, "1.0");
  EXPECT_EQ(l[1].Id, 0u);  // wrong types leave zero values
  EXPECT_EQ(l[1].Name, "");
  EXPECT_EQ(l[2].Name, "b\xC3\xA9");
  // The last body breaks off after one complete element, and even that element must not come back.
  for (const char* body : {"", "{oops", R"({"id":1})", "null", R"([{"id":1},)"})
    EXPECT_TRUE(DecodePackageListing(body).empty()) << body;
}

TEST(SyncRecords, StatsDecodeAndStageRange) {
  SyncStatsRecord r;
  auto ok = FromJson(nlohmann::json::parse(R"({"id":3,"stage":2,"completed":"2024-01-01T00:00:00Z",
                                               "error":"x","done_snapshots":4,"extra":1})"),
                     r);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.Stage, 2);
  EXPECT_TRUE(r.Completed.Valid);
  EXPECT_EQ(r.Error.String, "x");
  EXPECT_EQ(r.DoneSnapshots, 4);
  SyncStatsRecord big;
  // Cutting 70000 down to 16 bits would leave 70000 - 65536 = 4464; the decode has to fail and
  // leave Stage at zero instead.
  EXPECT_FALSE(FromJson(nlohmann::json::parse(R"({"stage":70000})"), big));
  EXPECT_EQ(big.Stage, 0);
}

TEST(SyncRecords, ExtraCommandName) {
  // A non-empty second member wins and gets the cmd_ prefix; otherwise the first gets scr_. With
  // both empty, no bare prefix is left.
  EXPECT_EQ((ExtraCommand{"s.sh", "run"}.Name()), "cmd_run");
  EXPECT_EQ((ExtraCommand{"s.sh", ""}.Name()), "scr_s.sh");
  EXPECT_EQ((ExtraCommand{}.Name()), "");
}

}  // namespace
}  // namespace kelvo::records
