/*
 * Checks the JSON form of packages and of the records nested in or merged into them. A merged
 * record shares one flat object with its owner, so the tests look at which of the two receives a
 * key and at where that key is written. Encoded text is compared exactly or by its opening part,
 * which makes member order part of the contract. Encoding a package can fail, because it may embed
 * raw JSON text, and its result is therefore checked before use.
 */
#include "records/package.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/records/json_text.h"

namespace kelvo::records {
namespace {

// Package and the merged Record both know version, name and tran_delete. The outer object takes
// these, while title and package_size, which it lacks, go through to Record.
TEST(Package, OwnMembersOwnSharedKeys) {
  Package p;
  ASSERT_TRUE(FromJson(J(R"({"id": 5, "version": "1.0", "name": "pkg", "tran_delete": 3, "title": "T",
                             "package_size": 10, "downloads": {"count": 7}, "binary_record": {"arch": "x86_64"}})"),
                       p));
  EXPECT_EQ(p.Version, "1.0");
  EXPECT_FALSE(p.Record.Version.Set);  // the merged record never sees the outer key
  EXPECT_EQ(p.Record.Name, "");
  EXPECT_EQ(p.Id, 5u);
  EXPECT_EQ(p.TranDelete, 3);
  EXPECT_FALSE(p.Record.TranDelete.Valid);
  EXPECT_EQ(p.Record.Title.String, "T");
  EXPECT_EQ(p.Record.Size.Int64, 10);
  EXPECT_EQ(p.Downloads.Count, 7);
  EXPECT_EQ(p.BinaryRecord.Arch, "x86_64");

  auto out = ToJson(p);
  ASSERT_TRUE(out);
  std::string text = json::Encode(*out, 0);
  // Each shared key appears once, in the position of the outer member; empty lists and no info are left out.
  EXPECT_EQ(text.find("\"version\""), text.rfind("\"version\""));
  // The opening is compared as one piece, so moving a member or dropping an empty one such as
  // source_type breaks it. tran_delete is written as the outer 3, not as the null of the merged
  // record.
  EXPECT_EQ(text.rfind("{\"id\":5,\"source_type\":\"\",\"name\":\"pkg\",\"version\":\"1.0\",\"source_id\":0,"
                       "\"tran_create\":0,\"tran_delete\":3,\"repository\":null,",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("\"links\""), std::string::npos);
  EXPECT_EQ(text.find("\"archived\""), std::string::npos);
  EXPECT_EQ(text.find("\"info\""), std::string::npos);
  EXPECT_NE(text.find("\"releases\":null,\"last_serial\":0,\"downloads\":{\"count\":7},\"ash\":\"\","),
            std::string::npos)
      << text;
}

TEST(Package, PyPIParts) {
  Package p;
  ASSERT_TRUE(FromJson(J(R"({"info": {"name": "requests", "version": "2.0", "summary": "",
                             "classifiers": ["b", "a"], "project_urls": {"z": 1, "a": 2}},
                             "releases": {"2.0": [{"filename": "f.whl", "digests": {"sha256": "x"}, "size": 9,
                                                   "omitempty": "2.0"}]},
                             "releases_order": ["2.0"], "last_serial": 12})"),
                       p));
  ASSERT_TRUE(p.PyPI.Info.has_value());
  EXPECT_EQ(p.PyPI.Releases->at("2.0")[0].Version, "2.0");
  // The empty summary is left out. The classifiers keep their order b, a, since it is a list,
  // while the members of project_urls are sorted.
  auto info = ToJson(*p.PyPI.Info);
  ASSERT_TRUE(info);
  EXPECT_EQ(json::Encode(*info, 0),
            R"({"classifiers":["b","a"],"name":"requests","project_urls":{"a":2,"z":1},"version":"2.0"})");

  p.PyPI.Info->Classifiers = RawJSON{"[oops", true};
  EXPECT_FALSE(ToJson(p));  // an embedded document that is not JSON fails the encoding
}

TEST(BinaryInstallResult, KeysMatchExactly) {
  BinaryInstallResult r;
  ASSERT_TRUE(FromJson(J(R"({"Replaced": true, "BinaryRecord": {"distro": "jammy"},
                             "PackageRecord": {"name": "x", "version": "1.2"}})"),
                       r));
  EXPECT_TRUE(r.Replaced);
  EXPECT_EQ(r.BinaryRecord.Distro, "jammy");
  // The version text is split into numbers on decoding, so "1.2" gives a Minor of 2.
  EXPECT_EQ(r.PackageRecord.Version.Minor, 2);

  BinaryInstallResult lower;
  // Keys in another letter case count as unknown: the decode succeeds and the members keep their
  // defaults.
  ASSERT_TRUE(FromJson(J(R"({"replaced": true, "binaryrecord": {"distro": "jammy"}})"), lower));
  EXPECT_FALSE(lower.Replaced);
  EXPECT_EQ(lower.BinaryRecord.Distro, "");
}

TEST(PackageRecord, RoundTrip) {
  const char* text =
      R"({"id":1,"source_id":2,"repository":"CRAN","checksum":"c","name":"n","version":"1.0-1","tran_create":3,)"
      R"("tran_delete":null,"tran_archive":4,"type":"Package","description":"d <b>","package_date":"2020-01-01T00:00:00Z",)"
      R"("date_publication":null,"authors_r":"","author":"a","maintainer":"m","license":"GPL","url":"u",)"
      R"("bug_reports":"","occurred":"2021-05-05T05:05:05.5+02:00","depends":null,"imports":"x","suggests":null,)"
      R"("linking_to":null,"enhances":null,"needs_compilation":"no","system_requirements":null,"installed":true,)"
      R"("title":"t","package_size":100,"path":null,"r_dep":"\u003e= 3.5","os_type":null,"readme":null,"remote_sha":null,)"
      R"("collate":null,"bioc_views":null})";
  PackageRecord r;
  ASSERT_TRUE(FromJson(J(text), r));
  std::string want = text;
  // The encoder escapes angle brackets, so the raw <b> is the one part that changes. The text of
  // r_dep is already written with its escape.
  want.replace(want.find("<b>"), 3, "\\u003cb\\u003e");
  EXPECT_EQ(json::Encode(ToJson(r), 0), want);
}

TEST(CuratedCranPackages, Ordering) {
  // Without a path the member stays invalid and its String empty, which is why such entries show
  // up below as a name and a bare slash.
  auto P = [](const char* name, const char* path) {
    CuratedCranPackage p;
    p.Name = name;
    if (path) p.Path = NullString{path, true};
    return p;
  };
  CuratedCranPackages pkgs = {P("zoo", nullptr), P("Abc", "b"), P("abc", "a"), P("ABC", nullptr),
                              P("Mass", nullptr)};
  // Names are compared without regard to case, then paths, with a missing path first. By plain
  // bytes "Abc" would come before "abc", but here path a puts abc ahead of Abc with path b.
  SortCuratedCranPackages(pkgs);
  std::vector<std::string> got;
  for (const auto& p : pkgs) got.push_back(p.Name + "/" + p.Path.String);
  EXPECT_EQ(got, (std::vector<std::string>{"ABC/", "abc/a", "Abc/b", "Mass/", "zoo/"}));

  CuratedCranPackage c;
  ASSERT_TRUE(FromJson(J(R"({"package_id": 4, "requested": true, "id": 9, "name": "x"})"), c));
  EXPECT_EQ(c.PackageId, 4u);
  EXPECT_EQ(c.Id, 9u);
  std::string text = json::Encode(ToJson(c), 0);
  // The wrapper's own members come before those of the merged package, and suggests_flag is
  // written as false although the input lacked it.
  EXPECT_EQ(text.rfind(R"({"package_id":4,"suggests_flag":false,"requested":true,"id":9,)", 0), 0u) << text;
}

}  // namespace
}  // namespace kelvo::records
