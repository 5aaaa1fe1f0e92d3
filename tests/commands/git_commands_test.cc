// create|edit git-builder, run|rerun git-builder, list git-builders|git-builds, import
// [ssh-key|https-credential] and list git-credentials|ssh-keys through the command tree.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string BuilderJson(int id, const std::string& name, int source_id, const std::string& source_name,
                        int trigger, const std::string& ref, const std::string& subdir = "",
                        const std::string& credential = "") {
  return "{\"id\":" + std::to_string(id) + ",\"source_id\":" + std::to_string(source_id) + ",\"name\":\"" +
         name + "\",\"url\":\"https://git.example/" + name + ".git\",\"ref\":\"" + ref + "\",\"subdir\":\"" +
         subdir + "\",\"build_trigger_type\":" + std::to_string(trigger) +
         ",\"build_number\":3,\"last_build_sha\":\"\",\"last_build_ts\":null,\"last_poll_ts\":null,"
         "\"git_credential_id\":null,\"SourceName\":\"" +
         source_name + "\",\"CredentialName\":\"" + credential + "\"}";
}

std::string Candidate(const std::string& key, const std::string& sha, const std::string& tag = "",
                      int trigger = 0) {
  return "\"" + key + "\":{\"trigger_type\":" + std::to_string(trigger) + ",\"tag\":\"" + tag +
         "\",\"sha\":\"" + sha + "\",\"action\":0,\"package_id\":0}";
}

std::string CreateAnswer(const std::string& builder, const std::string& candidates, int concurrency) {
  return "{\"git_builder\":" + builder + ",\"git_build_candidates\":{" + candidates +
         "},\"git_build_concurrency\":" + std::to_string(concurrency) + "}";
}

std::string Build(int macro, const std::string& sha, const std::string& time, bool failure = false,
                  const std::string& tag = "null", const std::string& version = "\"1.0.0\"") {
  return "{\"macro_id\":" + std::to_string(macro) + ",\"job_id\":2,\"package_id\":null,\"guid\":null," +
         "\"git_builder_id\":7,\"sha\":\"" + sha + "\",\"tag\":" + tag + ",\"time\":\"" + time +
         "\",\"failure\":" + (failure ? "true" : "false") + ",\"address\":\"\",\"version\":" + version + "}";
}

const std::string kCloningWait =
    "Cloning repo and waiting for initial package builds...\n\n"
    "This could take some time depending on the size of the repo and the number of package builds...\n\n";
const std::string kLogsHint =
    "\nTo view the logs of a particular build, run:\nkelvo logs --transaction-id=[Transaction ID]\n";
const std::string kStatusHint =
    "\nTo view the status of pkg builds, run:\nkelvo list git-builds --source=gs --name=pkg\n";
const std::string kError = R"({"code":14,"error":"The parameter is invalid."})";

class GitCommands : public ReposE2E {
 protected:
  void SetUp() override {
    ReposE2E::SetUp();
    Reset();
  }
  // A Git source gs (5) and a local source loc (6); builders pkg (commits, main) in gs and tagged (tags) in
  // gs.
  void Reset() {
    CommandTest::Reset();
    Sources("{\"Sources\":[" + SourceJson(6, "loc", 0) + "," + SourceJson(5, "gs", 3) + "]}");
  }
  void Builders(const std::string& list) {
    Json("GET", "/__api__/git-builders", "{\"git_builders\":[" + list + "]}");
  }
  void Builds(const std::string& body) { Json("GET", "/__api__/git-package-builds", body); }
};

const std::string kPkg = BuilderJson(7, "pkg", 5, "gs", 0, "main");
const std::string kTagged = BuilderJson(8, "tagged", 5, "gs", 1, "");
const std::string kCreateBody =
    R"({"build_trigger_type":0,"url":"https://git.example/pkg.git","ref":"","key":"","subdir":"","wait":true})";

TEST_F(GitCommands, CreateWaitsForTheInitialBuildsAndListsThem) {
  Json("POST", "/__api__/sources/5/git-builder",
       CreateAnswer(kPkg, Candidate("a", "aaa") + "," + Candidate("b", "bbb"), 4));
  Builds("[" + Build(41, "aaa", "2024-03-05T14:07:09Z") + "," +
         Build(42, "bbb", "2024-03-05T14:09:10Z", true) + "]");
  auto r = Run({"create", "git-builder", "--source=gs", "--url=https://git.example/pkg.git"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Git Builds:\n"
            "- pkg (Trigger Type: commits)\n"
            "    Transaction ID: 41\n    SHA: aaa\n    Branch: main\n    Package Version: 1.0.0\n"
            "    Status: succeeded\n    Time: Tue Mar 5 14:07:09 UTC 2024\n--------\n"
            "    Transaction ID: 42\n    SHA: bbb\n    Branch: main\n    Package Version: 1.0.0\n"
            "    Status: failed\n    Time: Tue Mar 5 14:09:10 UTC 2024\n--------\n");
  EXPECT_EQ(r.err, kCloningWait + kLogsHint + kStatusHint);
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET /__api__/sources",
                        "POST /__api__/sources/5/git-builder " + kCreateBody,
                        "GET /__api__/git-package-builds?name=pkg&source=gs&_limit=2&_page=1",
                    }));
  EXPECT_EQ(Request(r, 1).Header("Content-Type"), "application/json");

  // For programs: one compact record per line, and the notices as before.
  r = Run(
      {"create", "git-builder", "--source=gs", "--url=https://git.example/pkg.git", "-o", "json", "--wait"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      R"({"macro_id":41,"job_id":2,"package_id":null,"guid":null,"git_builder_id":7,"sha":"aaa","tag":null,)"
      R"("time":"2024-03-05T14:07:09Z","failure":false,"address":"","version":"1.0.0"})"
      "\n"
      R"({"macro_id":42,"job_id":2,"package_id":null,"guid":null,"git_builder_id":7,"sha":"bbb","tag":null,)"
      R"("time":"2024-03-05T14:09:10Z","failure":true,"address":"","version":"1.0.0"})"
      "\n");
  EXPECT_EQ(r.err, kCloningWait + kLogsHint + kStatusHint);
}

TEST_F(GitCommands, CreateWithoutWaitingRequestsARun) {
  Json("POST", "/__api__/sources/5/git-builder", CreateAnswer(kPkg, Candidate("a", "aaa"), 4));
  Json("POST", "/__api__/git-builder/7", CreateAnswer(kPkg, "", 4));
  const std::string kNoWaitErr =
      "Cloning repo...\n\n"
      "This could take some time depending on the size of the repo and the number of package builds...\n\n"
      "The 'pkg' package is being downloaded. It will be built and added to 'gs'.\n\n" +
      kStatusHint;
  struct Case {
    Env env;
    std::string run_body;
  } cases[] = {
      {{}, R"({"tag":"","rerun":false,"test":false,"test_path":"","wait":false})"},
      {{{"KELVO_SANDBOX_TEST_ENABLE", "1"}, {"KELVO_SANDBOX_TEST_DIR", "/sandbox"}},
       R"({"tag":"","rerun":false,"test":true,"test_path":"/sandbox","wait":false})"},
      {{{"KELVO_SANDBOX_TEST_ENABLE", ""}, {"KELVO_SANDBOX_TEST_DIR", "/sandbox"}},
       R"({"tag":"","rerun":false,"test":false,"test_path":"/sandbox","wait":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_body);
    server().ClearRequests();
    auto r =
        RunWith({"create", "git-builder", "--source=gs", "--url=https://git.example/pkg.git", "--no-wait",
                 "--credential=cred", "--ssh-key=old-key", "--sub-dir=sub/dir", "--branch=dev"},
                c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoWaitErr);
    // --ssh-key wins over --credential.
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            "GET /__api__/sources",
            R"(POST /__api__/sources/5/git-builder {"build_trigger_type":0,"url":)"
            R"("https://git.example/pkg.git","ref":"dev","key":"old-key","subdir":"sub/dir","wait":false})",
            "POST /__api__/git-builder/7 " + c.run_body,
        }));
  }
}

TEST_F(GitCommands, CreateTagsTriggerReportsMissingBuildsAndTheConcurrencyLimit) {
  const std::string candidates = Candidate("x", "c3", "refs/tags/v3", 1) + "," +
                                 Candidate("y", "a1", "refs/tags/v1", 1) + "," +
                                 Candidate("z", "b2", "v2", 1);
  const std::string kMissing =
      "Could not locate expected builds: refs/tags/v1 (a1), refs/tags/v3 (c3). Please inspect the server log "
      "for "
      "errors. Enable git debug logging for additional log messages.\n";
  const std::string kLimit =
      "\nThe Vozezez Uzeduzo server is limited to 3 builds at a time. Any remaining tags will be built on a "
      "schedule. Please refer to the Admin Guide for more information.\n";
  const std::string kDeprecated =
      "Deprecated warning: The --build-trigger=tags option does not use the --branch flag. This will be "
      "removed in a "
      "future release.\n";
  // A build whose sha matches no candidate is listed like any other.
  Builds("[" + Build(50, "b2", "2024-03-05T14:07:09Z", false, "\"refs/tags/v2\"", "\"2.0\"") + "," +
         Build(51, "zz", "2024-03-05T14:07:09Z", false, "null", "null") + "]");
  const std::string kListing =
      "Git Builds:\n- tagged (Trigger Type: tags)\n"
      "    Transaction ID: 50\n    SHA: b2\n    Tag: refs/tags/v2\n    Package Version: 2.0\n"
      "    Status: succeeded\n    Time: Tue Mar 5 14:07:09 UTC 2024\n--------\n"
      "    Transaction ID: 51\n    SHA: zz\n    Tag: \n    Package Version: \n"
      "    Status: succeeded\n    Time: Tue Mar 5 14:07:09 UTC 2024\n--------\n";
  for (int concurrency : {3, 4}) {
    SCOPED_TRACE(concurrency);
    server().SetRoutes({});
    server().ClearRequests();
    Sources("{\"Sources\":[" + SourceJson(5, "gs", 3) + "]}");
    Builds("[" + Build(50, "b2", "2024-03-05T14:07:09Z", false, "\"refs/tags/v2\"", "\"2.0\"") + "," +
           Build(51, "zz", "2024-03-05T14:07:09Z", false, "null", "null") + "]");
    Json("POST", "/__api__/sources/5/git-builder", CreateAnswer(kTagged, candidates, concurrency));
    auto r =
        Run({"create", "git-builder", "--source=gs", "--url=u", "--build-trigger=tags", "--branch=main"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kListing);
    EXPECT_EQ(
        r.err,
        kDeprecated + kCloningWait + kMissing + (concurrency == 3 ? kLimit : "") + kLogsHint +
            "\nTo view the status of tagged builds, run:\nkelvo list git-builds --source=gs --name=tagged\n");
    // The branch still goes to the server.
    ASSERT_EQ(r.requests.size(), 3u);
    EXPECT_EQ(Request(r, 1).body,
              R"({"build_trigger_type":1,"url":"u","ref":"main","key":"","subdir":"","wait":true})");
    EXPECT_EQ(Request(r, 2).query, "name=tagged&source=gs&_limit=3&_page=1");
  }

  // A commits builder names the missing builds by its branch.
  Reset();
  Json("POST", "/__api__/sources/5/git-builder",
       CreateAnswer(kPkg, Candidate("a", "aaa") + "," + Candidate("b", "bbb"), 4));
  Builds("[]");
  auto r = Run({"create", "git-builder", "--source=gs", "--url=u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No builds found.\n");
  EXPECT_THAT(r.err, HasSubstr("Could not locate expected builds: main (aaa), main (bbb). Please"));
}

TEST_F(GitCommands, CreateAnsweredWithoutCandidates) {
  // No candidates and no limit: no builds are asked for beyond an empty page, and no limit notice for 0
  // builds.
  Json("POST", "/__api__/sources/5/git-builder",
       R"({"git_builder":)" + kTagged + R"(,"git_build_candidates":{},"surprise":{"a":[1]}})");
  Builds("[]");
  auto r = Run({"create", "git-builder", "--source=gs", "--url=u", "--build-trigger=tags"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No builds found.\n");
  EXPECT_EQ(
      r.err,
      kCloningWait + kLogsHint +
          "\nTo view the status of tagged builds, run:\nkelvo list git-builds --source=gs --name=tagged\n");
  EXPECT_EQ(Request(r, r.requests.size() - 1).query, "name=tagged&source=gs&_limit=0&_page=1");
}

TEST_F(GitCommands, CreateChecksComeFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> sent;
  } cases[] = {
      {{"--source=gs"}, "The --url flag is required.", {}},
      {{"--url=u"}, "The --source flag is required.", {}},
      {{"--source=gs", "--url=u", "--wait", "--no-wait"},
       "Cannot use the --wait and --no-wait flags together.",
       {}},
      {{"--source=gs", "--url=u", "--build-trigger=Tags"},
       "The build trigger must be either 'commits' or 'tags'.",
       {}},
      {{"--source=gs", "--url=u", "--build-trigger="}, "", {}},  // empty means commits: goes on
      {{"--source=loc", "--url=u"},
       "Git builders may only be created in git sources",
       {"GET /__api__/sources"}},
      {{"--source=nope", "--url=u"}, "", {"GET /__api__/sources"}},
  };
  Json("POST", "/__api__/sources/5/git-builder", kError, 400);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "git-builder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    server().ClearRequests();
    auto r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(HasUsage(r));  // none of these turns the usage text off
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
      EXPECT_EQ(Sent(), c.sent);
    }
  }
  // The server's refusal comes after the notices, unchanged.
  auto r = Run({"create", "git-builder", "--source=gs", "--url=u"});
  EXPECT_EQ(r.err, kCloningWait + "Error: The parameter is invalid.\n");
}

TEST_F(GitCommands, RunAndRerun) {
  Builders(BuilderJson(9, "pkg", 4, "other", 0, "main") + "," + kPkg + "," + kTagged);
  Json("POST", "/__api__/git-builder/7", CreateAnswer(kPkg, Candidate("a", "aaa"), 4), 200);
  Builds("[" + Build(41, "aaa", "2024-03-05T14:07:09Z") + "]");
  server().AddRoute(Route{.method = "POST",
                          .path = "/__api__/git-builder/8",
                          .status = 200,
                          .body = CreateAnswer(kTagged, "", 2)});
  const std::string kNoCandidates =
      "No package candidates found to run. Please ensure that the intended change exists in the remote git "
      "repo.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err, run;
  } cases[] = {
      {{"run", "git-builder", "--name=pkg", "--source=gs"},
       "Git Builds:\n- pkg (Trigger Type: commits)\n    Transaction ID: 41\n    SHA: aaa\n    Branch: main\n"
       "    Package Version: 1.0.0\n    Status: succeeded\n    Time: Tue Mar 5 14:07:09 UTC 2024\n",
       kLogsHint,
       "POST /__api__/git-builder/7 "
       "{\"tag\":\"\",\"rerun\":false,\"test\":false,\"test_path\":\"\",\"wait\":true}"},
      {{"run", "git-builder", "extra", "--name=pkg", "--source=gs", "--no-wait"},
       "Git-builder 'pkg' from source 'gs' scheduled for building.\n",
       "",
       "POST /__api__/git-builder/7 "
       "{\"tag\":\"\",\"rerun\":false,\"test\":false,\"test_path\":\"\",\"wait\":false}"},
      {{"rerun", "git-builder", "--name=pkg", "--source=gs", "--no-wait"},
       "Git-builder 'pkg' from source 'gs' scheduled for rerun.\n",
       "",
       "POST /__api__/git-builder/7 "
       "{\"tag\":\"\",\"rerun\":true,\"test\":false,\"test_path\":\"\",\"wait\":false}"},
      {{"rerun", "git-builder", "--name=tagged", "--source=gs", "--tag=v9"},
       "No package candidates found to run for tag 'v9'. Please ensure that the tag exists in the remote git "
       "repo.\n",
       "",
       "POST /__api__/git-builder/8 "
       "{\"tag\":\"v9\",\"rerun\":true,\"test\":false,\"test_path\":\"\",\"wait\":true}"},
      {{"run", "git-builder", "--name=tagged", "--source=gs", "--wait"},
       kNoCandidates,
       "",
       "POST /__api__/git-builder/8 "
       "{\"tag\":\"\",\"rerun\":false,\"test\":false,\"test_path\":\"\",\"wait\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    server().ClearRequests();
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "GET /__api__/sources");
    EXPECT_EQ(sent[1], "GET /__api__/git-builders");
    EXPECT_EQ(sent[2], c.run);
    // Build records only when the run announced candidates.
    EXPECT_EQ(sent.size(),
              c.run.find("/7 ") != std::string::npos && c.run.find("true}") != std::string::npos ? 4u : 3u);
  }
}

TEST_F(GitCommands, RunAndRerunRefusals) {
  Builders(kPkg + "," + kTagged);
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool lookups;  // the source and the builders were fetched
  } cases[] = {
      {{"run", "git-builder", "--name=pkg", "--source=gs", "--wait", "--no-wait"},
       "Cannot use the --wait and --no-wait flags together.",
       false},
      {{"run", "git-builder", "--source=gs"}, "To run please use the --name flag.", false},
      {{"rerun", "git-builder", "--source=gs"}, "To rerun please use the --name flag.", false},
      {{"run", "builder", "--name=pkg", "--source=gs"}, "Run requires a type of 'git-builder'.", false},
      {{"rerun", "git-builders", "--name=pkg", "--source=gs"},
       "Rerun requires a type of 'git-builder'.",
       false},
      {{"run", "git-builder", "--name=pkg"}, "To run a git-builder please use the --source flag.", false},
      {{"rerun", "git-builder", "--name=pkg"}, "To rerun a git-builder please use the --source flag.", false},
      // A tag for a commits builder fails before anything is run.
      {{"rerun", "git-builder", "--name=pkg", "--source=gs", "--tag=v1"},
       "Tags can only be rerun for git-builders that use a \"tags\" trigger",
       true},
      {{"run", "git-builder", "--name=zz", "--source=gs"},
       "Could not locate git-builder 'zz' for source 'gs'.",
       true},
      {{"run", "git-builder", "--name=pkg", "--source=loc"},
       "Could not locate git-builder 'pkg' for source 'loc'.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server().ClearRequests();
    EXPECT_TRUE(Failed(Run(c.args), c.error, true));
    std::vector<std::string> lookups;
    if (c.lookups) lookups = {"GET /__api__/sources", "GET /__api__/git-builders"};
    EXPECT_EQ(Sent(), lookups);
  }
  auto r = Run({"run"});  // the parser wants the kind
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: requires at least 1 arg(s)"));
}

TEST_F(GitCommands, EditGitBuilder) {
  Builders(BuilderJson(9, "pkg", 4, "other", 0, "main") + "," + kPkg);
  NoContent("POST", "/__api__/sources/5/git-builder/edit");
  Json("POST", "/__api__/config/git", R"({"ok":true})");
  const std::string kDone =
      "Successfully updated git-builder. Please monitor future package builds to ensure they are correct.\n";
  auto r =
      Run({"edit", "git-builder", "--name=pkg", "--source=gs", "--new-url=git@h:x.git", "--new-credential=c",
           "--new-ssh-key=k", "--new-branch=b", "--remove-sub-dir", "--remove-credential"});
  EXPECT_TRUE(Printed(r, kDone));
  EXPECT_EQ(
      Sent(),
      (std::vector<std::string>{
          "GET /__api__/git-builders",
          R"(POST /__api__/sources/5/git-builder/edit {"GitBuilderName":"pkg","Url":"git@h:x.git",)"
          R"("CredentialName":"k","Branch":"b","SubDir":"","RemoveSubDir":true,"RemoveCredential":true})",
      }));
  // Nothing to change is still sent.
  server().ClearRequests();
  EXPECT_TRUE(Printed(Run({"edit", "git-builder", "--name=pkg", "--source=gs"}), kDone));
  EXPECT_EQ(
      RequestLine(LastRequest()),
      R"(POST /__api__/sources/5/git-builder/edit {"GitBuilderName":"pkg","Url":"","CredentialName":"",)"
      R"("Branch":"","SubDir":"","RemoveSubDir":false,"RemoveCredential":false})");

  // --build-dir alone: no name or source needed, and nothing else is looked at.
  server().ClearRequests();
  EXPECT_TRUE(
      Printed(Run({"edit", "git-builder", "--build-dir=/var/git", "--remove-sub-dir", "--new-sub-dir=x"}),
              "Successfully updated git build dir to /var/git\n"));
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(POST /__api__/config/git {"builder_dir":"/var/git"})"});

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--source=gs"}, "To edit a git-builder, please use the --name flag"},
      {{"--name=pkg"}, "To edit a git-builder, please use the --source flag"},
      {{"--name=pkg", "--source=gs", "--remove-sub-dir", "--new-sub-dir=x"},
       "Cannot use --sub-dir and --remove-sub-dir flags together"},
      {{"--name=pkg", "--source=loc"},
       "Could not locate builder 'pkg' for source 'loc', please use the list command to locate the correct "
       "git-builder and source."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"edit", "git-builder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_TRUE(Failed(Run(args), c.error, true));
  }
}

TEST_F(GitCommands, EditServerErrorsCutTheCommandOutputUnlessVerbose) {
  Builders(kPkg);
  struct Case {
    int status;
    std::string body, quiet, verbose;
  } cases[] = {
      {400, R"({"error":"clone failed. Full command output: fatal: repository not found\nmore"})",
       "Could not update git-builder: clone failed. ",
       "Could not update git-builder: clone failed. Full command output: fatal: repository not found\nmore"},
      {400, R"({"error":"no marker here"})", "Could not update git-builder: no marker here",
       "Could not update git-builder: no marker here"},
      // A success status other than the expected one is still an error.
      {200, "", "Could not update git-builder: Error: expected status 204, instead received 200",
       "Could not update git-builder: Error: expected status 204, instead received 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quiet);
    server().SetRoutes({});
    Builders(kPkg);
    Json("POST", "/__api__/sources/5/git-builder/edit", c.body, c.status);
    EXPECT_TRUE(Failed(Run({"edit", "git-builder", "--name=pkg", "--source=gs"}), c.quiet, true));
    EXPECT_TRUE(
        Failed(Run({"edit", "git-builder", "--name=pkg", "--source=gs", "--verbose"}), c.verbose, true));
  }
}

TEST_F(GitCommands, ListGitBuilders) {
  Builders(BuilderJson(9, "other-pkg", 6, "loc", 0, "main", "", "https-cred") + "," +
           BuilderJson(7, "pkg", 5, "gs", 0, "dev", "pkgs/a", "ssh-cred") + "," + kTagged);
  const std::string kPkgHuman =
      "- pkg\n    Source: gs\n    URL: https://git.example/pkg.git\n    Trigger: commits\n    Branch: dev\n"
      "    Credential Name: ssh-cred\n    Directory: pkgs/a\n";
  const std::string kTaggedHuman =
      "- tagged\n    Source: gs\n    URL: https://git.example/tagged.git\n    Trigger: tags\n    Credential "
      "Name: \n";
  auto r = Run({"list", "git-builders"});
  EXPECT_TRUE(
      Printed(r,
              "Git Builders:\n- other-pkg\n    Source: loc\n    URL: https://git.example/other-pkg.git\n"
              "    Trigger: commits\n    Branch: main\n    Credential Name: https-cred\n" +
                  kPkgHuman + kTaggedHuman));
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/git-builders"});

  server().ClearRequests();
  EXPECT_TRUE(
      Printed(Run({"list", "git-builders", "--source=gs"}), "Git Builders:\n" + kPkgHuman + kTaggedHuman));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/sources", "GET /__api__/git-builders"}));

  EXPECT_TRUE(
      Printed(Run({"list", "git-builders", "--source=gs", "-o", "json"}),
              "[\n  {\n    \"name\": \"pkg\",\n    \"source_name\": \"gs\",\n"
              "    \"url\": \"https://git.example/pkg.git\",\n    \"type\": \"commits\",\n"
              "    \"credential\": \"ssh-cred\",\n    \"sub_dir\": \"pkgs/a\",\n    \"ref\": \"dev\"\n  },\n"
              "  {\n    \"name\": \"tagged\",\n    \"source_name\": \"gs\",\n"
              "    \"url\": \"https://git.example/tagged.git\",\n    \"type\": \"tags\",\n"
              "    \"credential\": \"\",\n    \"sub_dir\": \"\",\n    \"ref\": \"\"\n  }\n]\n"));

  server().SetRoutes({});
  Sources("{\"Sources\":[" + SourceJson(6, "loc", 0) + "," + SourceJson(5, "gs", 3) + "," +
          SourceJson(3, "empty", 3) + "]}");
  Builders(kPkg);
  EXPECT_TRUE(Printed(Run({"list", "git-builders", "--source=empty"}), "Git Builders:\n"));
  EXPECT_TRUE(Printed(Run({"list", "git-builders", "--source=empty", "-o", "json"}), "[]\n"));

  // Errors after connecting print only the error line.
  auto missing = Run({"list", "git-builders", "--source=nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, StartsWith("Error: "));
  EXPECT_EQ(missing.out, "");
  Reset();
  Json("GET", "/__api__/git-builders", kError, 400);
  EXPECT_TRUE(Failed(Run({"list", "git-builders"}), "The parameter is invalid.", false));
}

TEST_F(GitCommands, ListGitBuildsPaging) {
  Builders(kPkg + "," + kTagged);
  Builds("[" + Build(41, "aaa", "2024-03-05T14:07:09Z") + "," +
         Build(40, "999", "2024-03-04T08:00:00Z", true) + "]");
  const std::string kTwo =
      "Git Builds:\n- pkg (Trigger Type: commits)\n"
      "    Transaction ID: 41\n    SHA: aaa\n    Branch: main\n    Package Version: 1.0.0\n"
      "    Status: succeeded\n    Time: Tue Mar 5 14:07:09 UTC 2024\n--------\n"
      "    Transaction ID: 40\n    SHA: 999\n    Branch: main\n    Package Version: 1.0.0\n"
      "    Status: failed\n    Time: Mon Mar 4 08:00:00 UTC 2024\n--------\n";
  struct Case {
    std::vector<std::string> flags;
    std::string query, hint;
  } cases[] = {
      // Neither flag: the latest build only, with the hint naming the last transaction printed.
      {{},
       "name=pkg&source=gs&_limit=1&_page=1",
       "Only showing latest build, for more builds use the --count and --page flags\n"
       "For more information run: kelvo logs --transaction-id=40\n"},
      // A flag given with its default value still counts as given.
      {{"--count=100"}, "name=pkg&source=gs&_limit=100&_page=1", ""},
      {{"--page=1"}, "name=pkg&source=gs&_limit=100&_page=1", ""},
      {{"--count=2", "--page=3"}, "name=pkg&source=gs&_limit=2&_page=3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    server().ClearRequests();
    std::vector<std::string> args = {"list", "git-builds", "--source=gs", "--name=pkg"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_TRUE(Printed(Run(args), kTwo + c.hint));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/git-builders",
                                                "GET /__api__/git-package-builds?" + c.query}));
  }

  server().SetRoutes({});
  Builders(kPkg);
  Builds("[]");
  EXPECT_TRUE(Printed(Run({"list", "git-builds", "--source=gs", "--name=pkg"}), "No builds found.\n"));
  EXPECT_TRUE(Printed(Run({"list", "git-builds", "--source=gs", "--name=pkg", "-o", "json"}), ""));
  Builds("null");
  server().SetRoutes({});
  Builders(kPkg);
  Builds("null");
  EXPECT_TRUE(Printed(Run({"list", "git-builds", "--source=gs", "--name=pkg"}), "No builds found.\n"));
}

TEST_F(GitCommands, ListGitBuildsRefusals) {
  Builders(kPkg);
  Builds("[]");
  const std::string kPaging = "The --page and --count flags need to be greater than or equal to 1.";
  // Before connecting, with the usage text: no server needed.
  for (const char* flag : {"--page=0", "--count=0", "--count=-5"}) {
    SCOPED_TRACE(flag);
    server().ClearRequests();
    EXPECT_TRUE(Failed(Run({"list", "git-builds", "--source=gs", "--name=pkg", flag}), kPaging, true));
    EXPECT_TRUE(Sent().empty());
  }
  // After connecting, without the usage text.
  const std::string kBoth = "The list git-builds command requires both the --source and --name flag.";
  EXPECT_TRUE(Failed(Run({"list", "git-builds", "--source=gs"}), kBoth, false));
  EXPECT_TRUE(Failed(Run({"list", "git-builds", "--name=pkg"}), kBoth, false));
  EXPECT_TRUE(Failed(Run({"list", "git-builds", "--source=loc", "--name=pkg"}),
                     "Could not locate git-builder 'pkg' for source 'loc'.", false));

  // Answers that are not a list of builds are errors, not "No builds found.": the decoder's own words.
  struct Case {
    std::string body, error;
  } bad[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {R"({"builds":[]})", "cannot decode object into list"},
      {R"([{"guid":5}])", "Type float64 can't be decoded to NullString: 5"},
      {R"([{"macro_id":1},{"tag":[1]}])", "Type  can't be decoded to NullString: [1]"},
      {R"([{"time":"yesterday"}])", "parsing time \"yesterday\": invalid date"},
      {"[1,",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    server().SetRoutes({});
    Builders(kPkg);
    Builds(c.body);
    auto r = Run({"list", "git-builds", "--source=gs", "--name=pkg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Members the tool does not know are ignored.
  server().SetRoutes({});
  Builders(kPkg);
  Builds(
      R"([{"macro_id":3,"sha":"s","time":"2024-03-05T14:07:09Z","version":"0.1","new_member":{"x":[1]},"x":null}])");
  EXPECT_TRUE(Printed(Run({"list", "git-builds", "--source=gs", "--name=pkg", "--count=5"}),
                      "Git Builds:\n- pkg (Trigger Type: commits)\n    Transaction ID: 3\n    SHA: s\n"
                      "    Branch: main\n    Package Version: 0.1\n    Status: succeeded\n"
                      "    Time: Tue Mar 5 14:07:09 UTC 2024\n"));
}

TEST_F(GitCommands, BuildNamesAreEscapedInTheQuery) {
  struct Case {
    std::string name, source, query;
  } cases[] = {
      {"pkg.v2_x-y", "gs", "name=pkg.v2_x-y&source=gs&_limit=1&_page=1"},  // plain names unchanged
      {"a b&_limit=9", "s#1", "name=a+b%26_limit%3D9&source=s%231&_limit=1&_page=1"},
      {"pkgé", "quelle", "name=pkg%C3%A9&source=quelle&_limit=1&_page=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().SetRoutes({});
    server().ClearRequests();
    Builders(BuilderJson(7, c.name, 5, c.source, 0, "main"));
    Builds("[]");
    EXPECT_TRUE(Printed(Run({"list", "git-builds", "--source=" + c.source, "--name=" + c.name}),
                        "No builds found.\n"));
    auto sent = server().Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Request(sent, 1).query, c.query);
  }
}

TEST_F(GitCommands, BuildTimesInTheRecordsOffsetNamedByTheContextsZone) {
  Builders(kPkg);
  // Shown in each record's own offset. The context's zone names an offset it uses at that instant; "Z" is
  // UTC; any other offset has no name and shows as itself.
  struct Case {
    const char* tz;
    const char* time;
    const char* shown;
  } cases[] = {
      {kBerlin, "2024-03-05T15:07:09+01:00", "Tue Mar 5 15:07:09 CET 2024"},
      {kBerlin, "2024-07-01T09:00:05+02:00", "Mon Jul 1 09:00:05 CEST 2024"},
      {kBerlin, "2024-03-05T16:07:09+02:00", "Tue Mar 5 16:07:09 +0200 2024"},  // Berlin is at +01 then
      {kBerlin, "2024-03-05T14:07:09Z", "Tue Mar 5 14:07:09 UTC 2024"},
      {kBerlin, "2023-12-31T23:59:59-03:30", "Sun Dec 31 23:59:59 -0330 2023"},
      {kUtc, "2024-03-05T15:07:09+01:00", "Tue Mar 5 15:07:09 +0100 2024"},
      {kUtc, "2024-02-29T00:00:00.5Z", "Thu Feb 29 00:00:00 UTC 2024"},
      {kUtc, "0001-01-01T00:00:00Z", "Mon Jan 1 00:00:00 UTC 0001"},
      // A zone without letters for its abbreviation.
      {"<+04>-4", "2024-03-05T18:07:09+04:00", "Tue Mar 5 18:07:09 +04 2024"},
      {"<+04>-4", "2024-03-05T19:37:09+05:30", "Tue Mar 5 19:37:09 +0530 2024"},
      {"IST-5:30", "2024-03-05T19:37:09+05:30", "Tue Mar 5 19:37:09 IST 2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.time);
    zone = Zone(c.tz);
    server().SetRoutes({});
    Builders(kPkg);
    Builds("[" + Build(41, "aaa", c.time) + "]");
    auto r = Run({"list", "git-builds", "--source=gs", "--name=pkg", "--count=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr(std::string("    Time: ") + c.shown + "\n"));
    // JSON keeps the time as the server wrote it.
    r = Run({"list", "git-builds", "--source=gs", "--name=pkg", "--count=1", "-o", "json"});
    if (std::string(c.time).find(".5") == std::string::npos) {
      EXPECT_THAT(r.out, HasSubstr(std::string("\"time\":\"") + c.time + "\""));
    }
  }
}

// Credentials.

class GitCredentials : public ReposE2E {
 protected:
  void SetUp() override {
    ReposE2E::SetUp();
    Json("POST", "/__api__/git-credentials", R"({"id":12})");
  }
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const auto& r : server().Requests()) out.push_back(r.method + " " + r.path + " " + r.body);
    return out;
  }
};

const std::string kKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----\n";
const std::string kKeyJson =
    R"(-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----\n)";
const std::string kImportDeprecated =
    "The 'kelvo import' command without a subcommand (ssh-key or https-credential) is deprecated and may be "
    "removed "
    "in a future KELVO version.\n";

TEST_F(GitCredentials, ImportSshKeySendsTheKeyAsReadAndThePassphraseTrimmed) {
  std::string key = WriteFile("id_ed25519", kKey);
  struct Case {
    std::string passphrase_file;  // "": no --passphrase-path
    std::string sent;
  } cases[] = {
      {"", ""},
      {" \t s3cr&t pass\n\n", R"(s3cr\u0026t pass)"},
      {"\xC2\xA0sesame\xE2\x80\x83\r\n", "sesame"},  // no-break and em spaces are white space too
      {" \n\t", ""},
      {"kv1:ZW5jcnlwdGVk\n", "kv1:ZW5jcnlwdGVk"},  // text from the encrypt command goes as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    for (bool bare : {false, true}) {
      server().ClearRequests();
      std::vector<std::string> args = {"import"};
      if (!bare) args.push_back("ssh-key");
      args.insert(args.end(), {"--name=deploy key", "--path", key});
      if (!c.passphrase_file.empty())
        args.push_back("--passphrase-path=" + WriteFile("pass", c.passphrase_file));
      auto r = Run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "Key 'deploy key' imported.\n");
      EXPECT_EQ(r.err, bare ? kImportDeprecated : "");
      EXPECT_EQ(Bodies(), std::vector<std::string>{
                              R"(POST /__api__/git-credentials {"name":"deploy key","key":")" + kKeyJson +
                              R"(","passphrase":")" + c.sent + R"(","auth_type":"ssh"})"});
    }
  }
}

TEST_F(GitCredentials, ImportHttpsCredentialTrimsBothValues) {
  auto r = Run(
      {"import", "https-credential", "--name=gh", "--username", "  octo cat\t", "--password= p&ss word \n"});
  EXPECT_TRUE(Printed(r, "HTTPS credential 'gh' imported.\n"));
  EXPECT_EQ(
      Bodies(),
      std::vector<std::string>{
          R"(POST /__api__/git-credentials {"name":"gh","key":"octo cat","passphrase":"p\u0026ss word",)"
          R"("auth_type":"https"})"});
}

TEST_F(GitCredentials, ImportRefusalsSendNothing) {
  std::string key = WriteFile("key", kKey);
  std::string dir = tmp() + "/keys.d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string binary = WriteFile("key.der", std::string("0\x82\x04\xa4\x02\x01\x00\x02", 8));
  std::string latin1 = WriteFile("key.latin1", "caf\xe9\n");
  // Sparse: its size is checked, its gigabytes never read.
  std::string huge = tmp() + "/huge";
  ASSERT_EQ(truncate(WriteFile("huge", "").c_str(), 4LL << 30), 0);
  std::string big = WriteFile("big", std::string((1 << 20) + 1, 'k'));
  std::string pass = WriteFile("pass", "hunter2\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool usage = true;
  } cases[] = {
      {{"import", "ssh-key", "--path", key},
       "The import command requires both the --name and the --path flags."},
      {{"import", "--path", key}, "The import command requires both the --name and the --path flags."},
      {{"import", "ssh-key", "--name=k", "--path="},
       "The import command requires both the --name and the --path flags."},
      {{"import", "ssh-key", "--name=k"}, "required flag(s) \"path\" not set"},
      {{"import", "ssh-key", "--name=k", "--path", tmp() + "/absent"},
       "Unable to read key: open " + tmp() + "/absent: no such file or directory"},
      {{"import", "ssh-key", "--name=k", "--path", dir},
       "Unable to read key: read " + dir + ": is a directory"},
      {{"import", "ssh-key", "--name=k", "--path", binary},
       "Unable to read key: read " + binary + ": not a text file"},
      {{"import", "ssh-key", "--name=k", "--path", latin1},
       "Unable to read key: read " + latin1 + ": not a text file"},
      {{"import", "ssh-key", "--name=k", "--path", huge},
       "Unable to read key: read " + huge + ": too large for a key file (more than 1048576 bytes)"},
      {{"import", "ssh-key", "--name=k", "--path", big},
       "Unable to read key: read " + big + ": too large for a key file (more than 1048576 bytes)"},
      {{"import", "ssh-key", "--name=k", "--path", "/dev/zero"},
       "Unable to read key: read /dev/zero: too large for a key file (more than 1048576 bytes)"},
      {{"import", "ssh-key", "--name=k", "--path", key, "--passphrase-path", tmp() + "/nopass"},
       "Unable to read passphrase: open " + tmp() + "/nopass: no such file or directory"},
      {{"import", "ssh-key", "--name=k", "--path", key, "--passphrase-path", binary},
       "Unable to read passphrase: read " + binary + ": not a text file"},
      {{"import", "ssh-key", "--name=k", "--path", key, "--passphrase-path", huge},
       "Unable to read passphrase: read " + huge +
           ": too large for a passphrase file (more than 1048576 bytes)"},
      {{"import", "https-credential", "--username=u", "--password=p"},
       "the --name flag to import https-credential can't be empty"},
      {{"import", "https-credential", "--name=n", "--username=", "--password=p"},
       "the --username flag to import https-credential can't be empty"},
      {{"import", "https-credential", "--name=n", "--username=u", "--password="},
       "the --password flag to import https-credential can't be empty"},
      {{"import", "https-credential", "--name=n"}, "required flag(s) \"username\", \"password\" not set"},
      {{"import", "https-credential", "--name=n", "--username=u", "--password=\xff\xfe-secret"},
       "the --password flag to import https-credential must be valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server().ClearRequests();
    auto r = Run(c.args);
    EXPECT_TRUE(Failed(r, c.error, c.usage));
    EXPECT_THAT(r.err, Not(HasSubstr("secret")));
    EXPECT_TRUE(server().Requests().empty());
  }
}

TEST_F(GitCredentials, UnreadableKeyFile) {
  std::string key = WriteFile("private", kKey);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  // Only a process of another user shows this: the tests run as root.
  auto r = E2ETest::RunWith({"import", "ssh-key", "--name=k", "--path", key}, {}, "", kNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unable to read key: open " + key + ": permission denied\n");
  EXPECT_TRUE(r.requests.empty());
}

TEST_F(GitCredentials, SecretsAreNeverShown) {
  const std::string kPass = "Pa55-Phrase!";
  std::string key = WriteFile("key", kKey);
  std::string pass = WriteFile("pass", kPass + "\n");
  server().SetRoutes({});
  Json("POST", "/__api__/git-credentials", R"({"code":21,"error":"The specified entity already exists."})",
       422);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"import", "ssh-key", "--name=k", "--path", key, "--passphrase-path", pass},
       "Unable to import SSH key: The specified entity already exists."},
      {{"import", "--name=k", "--path", key, "--passphrase-path", pass},
       "Unable to import key: The specified entity already exists."},
      {{"import", "https-credential", "--name=k", "--username=u", "--password", kPass},
       "Unable to import HTTPS credential: The specified entity already exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    for (bool verbose : {false, true}) {
      server().ClearRequests();
      auto args = c.args;
      if (verbose) args.push_back("--verbose");
      auto r = Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("Error: " + c.error + "\n"));
      EXPECT_THAT(r.out, StartsWith("Usage:"));  // the import commands keep the usage text
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(kPass)));
      EXPECT_THAT(r.out + r.err, Not(HasSubstr("OPENSSH")));
      ASSERT_EQ(server().Requests().size(), 1u);
      EXPECT_THAT(Request(server().Requests(), 0).body, HasSubstr("\"passphrase\":\"" + kPass + "\""));
    }
  }
}

TEST_F(GitCredentials, ListGitCredentialsAndSshKeys) {
  const std::string kDeprecated =
      "\nThe `ssh-keys` subcommand is deprecated in favor of the `git-credentials` subcommand. It may be "
      "removed in a "
      "future KELVO version.\n\n";
  struct Case {
    std::string body, human, json;
  } cases[] = {
      {R"({"keys":[{"id":3,"name":"b-https","type":"https"},{"id":1,"name":"z-ssh","type":"ssh"},)"
       R"({"id":2,"name":"gpg","type":"gpg"},{"id":4,"name":"a-ssh","type":"ssh"}]})",
       "Git credentials:\n  SSH keys:\n    - z-ssh\n    - a-ssh\n  HTTPS credentials:\n    - b-https\n",
       "[\n  {\n    \"id\": 3,\n    \"name\": \"b-https\",\n    \"type\": \"https\"\n  },\n"
       "  {\n    \"id\": 1,\n    \"name\": \"z-ssh\",\n    \"type\": \"ssh\"\n  },\n"
       "  {\n    \"id\": 2,\n    \"name\": \"gpg\",\n    \"type\": \"gpg\"\n  },\n"
       "  {\n    \"id\": 4,\n    \"name\": \"a-ssh\",\n    \"type\": \"ssh\"\n  }\n]\n"},
      {R"({"keys":[]})",
       "Git credentials:\n  SSH keys:\n    (None registered)\n  HTTPS credentials:\n    (None registered)\n",
       "[]\n"},
      {R"({"keys":null})",
       "Git credentials:\n  SSH keys:\n    (None registered)\n  HTTPS credentials:\n    (None registered)\n",
       "null\n"},
      {R"({})",
       "Git credentials:\n  SSH keys:\n    (None registered)\n  HTTPS credentials:\n    (None registered)\n",
       "null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server().SetRoutes({});
    server().ClearRequests();
    Json("GET", "/__api__/git-credentials", c.body);
    EXPECT_TRUE(Printed(Run({"list", "git-credentials"}), c.human));
    EXPECT_TRUE(Printed(Run({"list", "git-credentials", "-o", "json"}), c.json));
    auto r = Run({"list", "ssh-keys", "-o", "json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.json);
    EXPECT_EQ(r.err, kDeprecated);
    EXPECT_EQ(Sent(), std::vector<std::string>(3, "GET /__api__/git-credentials"));
  }
  server().SetRoutes({});
  Json("GET", "/__api__/git-credentials", kError, 400);
  EXPECT_TRUE(Failed(Run({"list", "git-credentials"}), "The parameter is invalid.", false));
}

}  // namespace
}  // namespace kelvo::testing
