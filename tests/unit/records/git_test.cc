/*
 * Covers the git records in both directions: tag and candidate helpers, decoding of builder
 * answers, and the exact text of payloads and run records. Decoding is lenient about unknown and
 * absent members but refuses values of the wrong type. The encoding checks compare whole strings,
 * so member names, their order and the escaping are all fixed here.
 */
#include "records/git.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/records/json_text.h"

namespace kelvo::records {
namespace {

TEST(GitTag, NameKeyVersionAndCandidateAddress) {
  // The prefix "refs/tags/" is cut only at the very start: "refs/tags/1.2.3" gives "1.2.3", while
  // "xrefs/tags/1.0" stays whole. The key and the version are both built from the shortened name.
  struct Case {
    const char *raw, *name, *version;
  } cases[] = {
      {"refs/tags/1.2.3", "1.2.3", "1.2.3"},
      {"refs/tags/1 .2", "1 .2", ""},           // does not parse: the zero version
      {"refs/tags/", "", ""},                   // the prefix alone leaves nothing
      {"refs/tags", "refs/tags", "refs/tags"},  // too short to carry the prefix
      {"1.0-2", "1.0-2", "1.0-2"},
      {"xrefs/tags/1.0", "xrefs/tags/1.0", "xrefs/tags/1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    GitTag t{c.raw};
    EXPECT_EQ(t.Raw(), c.raw);
    EXPECT_EQ(t.Name(), c.name);
    EXPECT_EQ(t.Key(), std::string("[tag]") + c.name);
    EXPECT_EQ(t.Version().String(), c.version);
  }
  GitBuildCandidate c;
  c.Action.value = 1;
  c.Sha = "ab12";
  c.Tag.value = "refs/tags/v1.0";
  // The address joins action, sha and the shortened tag name with underscores. With an empty tag
  // the last underscore goes too, so no address ends in a bare separator.
  EXPECT_EQ(c.Address(), "candidate_1_ab12_v1.0");
  c.Tag.value = "";
  EXPECT_EQ(c.Address(), "candidate_1_ab12");
  EXPECT_TRUE(GitCandidateAction{0}.RequiresBuild());
  EXPECT_TRUE(GitCandidateAction{1}.RequiresBuild());
  EXPECT_FALSE(GitCandidateAction{2}.RequiresBuild());
  // Of the values tried only 0 and 1 need a build; a negative action does not.
  EXPECT_FALSE(GitCandidateAction{-1}.RequiresBuild());
}

TEST(GitBuilderCreateResponse, DecodesCandidatesAndIgnoresUnknownMembers) {
  GitBuilderCreateResponse r;
  ASSERT_TRUE(FromJson(J(R"({"git_builder":{"id":7,"name":"pkg","build_trigger_type":1,"ref":"main","new":1},
      "git_build_candidates":{"b":{"trigger_type":1,"tag":"refs/tags/v2","sha":"bb","action":0,"package_id":3},
                              "a":{"sha":"aa","extra":true}},
      "git_build_concurrency":4,"unknown":[1,2]})"),
                       r));
  EXPECT_EQ(r.GitBuilder.Id, 7u);
  // The trigger type arrives as the number 1 and reads as "tags".
  EXPECT_EQ(r.GitBuilder.TriggerType.String(), "tags");
  ASSERT_EQ(r.Candidates.size(), 2u);
  EXPECT_EQ(r.Candidates["b"].Tag.Raw(), "refs/tags/v2");
  EXPECT_EQ(r.Candidates["b"].PackageId, 3u);
  // This candidate has no tag, action or trigger type, and it still decodes.
  EXPECT_EQ(r.Candidates["a"].Sha, "aa");
  EXPECT_EQ(r.Concurrency, 4);
}

TEST(GitBuilderRunRecord, EncodesInDeclarationOrderWithVersionLast) {
  GitBuilderRunRecordWithVersion r;
  ASSERT_TRUE(FromJson(J(R"({"version":"1.2","time":"2024-03-05T14:07:09+02:00","sha":"s","tag":null,
      "macro_id":9,"failure":true,"package_id":4,"guid":"g","zzz":{}})"),
                       r));
  // The input starts with the version and the output ends with it, so the order comes from the
  // record, not from the text read. Absent members appear as 0 or an empty string, the null tag
  // stays null, and the time keeps its +02:00 offset instead of turning into UTC.
  EXPECT_EQ(json::Encode(ToJson(r), 0),
            R"({"macro_id":9,"job_id":0,"package_id":4,"guid":"g","git_builder_id":0,"sha":"s","tag":null,)"
            R"("time":"2024-03-05T14:07:09+02:00","failure":true,"address":"","version":"1.2"})");
  GitBuilderRunRecordWithVersion bad;
  EXPECT_FALSE(FromJson(J(R"({"time":"yesterday"})"), bad));
  EXPECT_FALSE(FromJson(J(R"({"sha":5})"), bad));
}

TEST(GitPayloads, MemberNamesAndOrder) {
  EXPECT_EQ(json::Encode(ToJson(GitBuilderCreatePayload{{1}, "u", "", "k", "d", true}), 0),
            R"({"build_trigger_type":1,"url":"u","ref":"","key":"k","subdir":"d","wait":true})");
  // The keys here are capitalized, unlike those of the other payloads. The two flags differ in
  // value, so swapping them would be noticed.
  EXPECT_EQ(
      json::Encode(ToJson(GitBuilderEditPayload{"n", "", "", "", "", false, true}), 0),
      R"({"GitBuilderName":"n","Url":"","CredentialName":"","Branch":"","SubDir":"","RemoveSubDir":false,)"
      R"("RemoveCredential":true})");
  EXPECT_EQ(json::Encode(ToJson(GitBuilderRunPayload{"v1", true, false, "/t", false}), 0),
            R"({"tag":"v1","rerun":true,"test":false,"test_path":"/t","wait":false})");
  EXPECT_EQ(json::Encode(ToJson(GitCredentialCreatePayload{"n", "k\n", " p&", "ssh"}), 0),
            R"({"name":"n","key":"k\n","passphrase":" p\u0026","auth_type":"ssh"})");
  EXPECT_EQ(json::Encode(ToJson(GitBuilderCfgPayload{"/d"}), 0), R"({"builder_dir":"/d"})");
}

TEST(GitCredentialListResponse, NullAndAbsentKeysStayNull) {
  // A body that is null as a whole is accepted like an empty object.
  for (const char* body : {R"({"keys":null})", "{}", "null"}) {
    GitCredentialListResponse r;
    ASSERT_TRUE(FromJson(J(body), r)) << body;
    EXPECT_FALSE(r.Keys.has_value()) << body;
  }
  GitCredentialListResponse r;
  ASSERT_TRUE(FromJson(J(R"({"keys":[]})"), r));
  // An empty list is a value of its own: it must not collapse into the null state checked above.
  ASSERT_TRUE(r.Keys.has_value());
  EXPECT_TRUE(r.Keys->empty());
}

}  // namespace
}  // namespace kelvo::records
