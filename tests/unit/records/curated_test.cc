/*
 * Checks how curated CRAN answers are decoded and how the payloads are encoded. Decoding is tested
 * with odd letter case, nulls and missing members, encoding against exact text, so a renamed or
 * moved member shows up as a failure.
 */
#include "records/curated.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvo::records {
namespace {

TEST(Curated, AnswersDecodeLeniently) {
  // Keys in any letter case, unknown keys ignored, null lists empty.
  CuratedCranAddResponse add;
  ASSERT_TRUE(FromJson(nlohmann::json::parse(R"({"ID":5,"Transaction":"2024-02-02","extra":[1],"packages":[
      {"package_id":3,"Requested":true,"name":"a","version":"1.0","path":null,"installed":true}],
      "Result_Message":"m","DryRun":true})"),
                       add));
  EXPECT_EQ(add.Id, 5u);
  EXPECT_EQ(add.Transaction, "2024-02-02");
  ASSERT_EQ(add.Packages.size(), 1u);
  EXPECT_TRUE(add.Packages[0].Requested);
  EXPECT_TRUE(add.Packages[0].Installed);
  EXPECT_EQ(add.Packages[0].Version.String(), "1.0");
  // A null path is kept apart from an empty one through Valid.
  EXPECT_FALSE(add.Packages[0].Path.Valid);
  EXPECT_EQ(add.ResultMessage, "m");
  EXPECT_TRUE(add.DryRun);

  CuratedCranUpdateResponse update;
  ASSERT_TRUE(FromJson(nlohmann::json::parse(R"({"CRAN_UPDATE_AVAILABLE":true,"packages_to_install":null,
      "packages_to_archive":[{"name":"old"}]})"),
                       update));
  EXPECT_TRUE(update.CranUpdateAvailable);
  EXPECT_TRUE(update.PackagesToInstall.empty());
  // The entry carries only a name, so a package decodes even when its other members are absent.
  ASSERT_EQ(update.PackagesToArchive.size(), 1u);
  EXPECT_EQ(update.PackagesToArchive[0].Name, "old");
}

TEST(Curated, PayloadsInMemberOrder) {
  EXPECT_EQ(json::Encode(ToJson(CuratedCranAddPayload{"77", {"a<b", " x"}, false, true}), 0),
            R"({"transaction":"77","packages":["a\u003cb"," x"],"dryrun":false,"suggests":true})");
  EXPECT_EQ(json::Encode(ToJson(CuratedCranUpdatePayload{"", true}), 0),
            R"({"transaction":"","dryrun":true})");
}

}  // namespace
}  // namespace kelvo::records
