// build (checks, dry runs, retries, checkpoints, progress) and logs (screen, file, nothing to report)
// through the command tree, with the retry pause and the progress period shortened.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Build passes this to each of its runs; without the variable the command does not exist.
const Env kEnabled = {{"VORLAN_PM_CLI_ENABLE_BUILD", "1"}};
const std::string kHint = "\nTo execute this build, run this command with the --execute flag.\n";
// A checkpoint ID in the full form that --checkpoint accepts, unlike the "abc" refused below.
const std::string kCheckpoint = "1554386225_2da8b97c-1bf8-41a0-b41d-ccbe46a7fbe1";

// The exact JSON body expected in a build request. It is compared as text, so key order and the
// empty defaults count. `packages` goes in raw and must already be quoted and separated by commas.
std::string Payload(const std::string& packages, const std::string& r_version = "4.2.0", int macro_tx = 0) {
  return R"({"repo_id":3,"packages":[)" + packages + R"(],"r_version":")" + r_version + R"(","macro_tx":)" +
         std::to_string(macro_tx) +
         R"(,"output_dir":"","build_image":"","output_bucket":"","output_bucket_dir":"","no_cache":false,)"
         R"("builder_name":"","debug":false,"preserve":false})";
}

// Runs the build command against a test server that knows one repo, "r" with id 3, the repo_id
// that Payload expects.
class BuildCommands : public ReposE2E {
 protected:
  void SetUp() override {
    ReposE2E::SetUp();
    // Keeps the pause between attempts short, so that the retry tests finish quickly.
    build_retry_timeout = std::chrono::milliseconds(1);
    Repos("[" + RepoJson(3, "r") + "]");
    // The R version a build falls back on when --r-version is absent. Tests that pass the flag see
    // no settings request.
    Json("GET", "/__api__/build/settings", R"({"r_version":"4.2.0"})");
  }
  RunResult Build(std::vector<std::string> args) {
    args.insert(args.begin(), "build");
    return RunWith(args, kEnabled);
  }
  // Answers the build requests with `failures` errors of `error` text, then with `results`.
  void BuildAnswers(int failures, const std::string& error, const std::string& results) {
    // The handler outlives this call, so the lambda captures the texts by value.
    server().AddRoute(
        Route{.method = "POST", .path = "/__api__/build", .handler = [=](const RecordedRequest&, int call) {
                // Calls are numbered from 1: with three failures, calls 1 to 3 get the error and
                // call 4 gets the results.
                if (call <= failures)
                  return Reply{.status = 500, .body = R"({"code":0,"error":")" + error + R"("})"};
                return Reply{.headers = {{"Content-Type", "application/json"}}, .body = results};
              }});
  }
  size_t BuildRequests(const RunResult& r) {
    size_t n = 0;
    for (const auto& q : r.requests) n += q.method == "POST" && q.path == "/__api__/build";
    return n;
  }
};

// Uses Run rather than Build, so the variable is not set. The name must be unknown to the command
// tree, and nothing may reach the server.
TEST_F(BuildCommands, OnlyWithTheEnvironmentVariable) {
  auto r = Run({"build"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("unknown command \"build\""));
  EXPECT_TRUE(r.requests.empty());
}

// Each case pairs an error with the requests sent before it, which pins down the order of the
// checks. The --depends-on case has already asked for the settings, since it names no R version,
// while the bad checkpoint ID is refused before that request.
TEST_F(BuildCommands, ChecksInTheirOrderBeforeAnyBuild) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> sent;
  } cases[] = {
      {{"--repo=r"},
       "Please specify a checkpoint with the --checkpoint flag or a list of packages with the --packages "
       "flag",
       {}},
      {{"--packages=a"}, "Please specify a repo name with the --repo flag", {}},
      {{"--repo=r", "--checkpoint=latest", "--transaction-id=5"},
       "Cannot use --checkpoint and --transaction-id flags together",
       {}},
      {{"--repo=r", "--checkpoint=abc"}, R"(Please specify a valid checkpoint ID, "latest", or "all")", {}},
      {{"--repo=r", "--packages=a", "--r-version=4. 2"}, "Please specify a valid R version", {}},
      {{"--repo=r", "--packages=a", "--depends-on=b"},
       "Cannot use --depends-on flag without a valid checkpoint ID",
       {"GET /__api__/build/settings?"}},
      {{"--repo=r", "--checkpoint=latest", "--preserve", "--r-version=4.1"},
       "Cannot use --preserve with a checkpoint",
       {}},
      {{"--repo=nope", "--packages=a", "--r-version=4.1"},
       "Unable to locate repo 'nope'.",
       {"GET /__api__/repos"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = Build(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    // The error goes to stderr and the usage text to stdout.
    EXPECT_THAT(r.out, StartsWith("Usage:"));
    std::vector<std::string> sent;
    for (const auto& q : r.requests) sent.push_back(RequestLine(q));
    EXPECT_EQ(sent, c.sent);
  }
}

// The list is split at commas without trimming: "a, ,b" holds three names, the middle one a single
// space, hence the line "-  " with two spaces. Even a dry run asks for the R version and looks up
// the repo.
TEST_F(BuildCommands, DryRunAsksForTheRVersionAndBuildsNothing) {
  auto r = Build({"--repo=r", "--packages=a, ,b", "--debug"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dry run.\n\nPackage build list:\n- a\n-  \n- b\n" + kHint);
  EXPECT_EQ(r.err, "Operating in debug mode. See the log for more information.\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/build/settings?", "GET /__api__/repos"}));

  // With the recorded requests dropped, Sent() below shows the second run alone.
  server().ClearRequests();
  r = Build({"--repo=r", "--packages=a", "--builder-name=k8s", "--image=img:1", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The hint follows the JSON too, so this output as a whole is not a JSON document.
  EXPECT_EQ(r.out, "[\n  \"a\"\n]\n" + kHint);
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET /__api__/build/settings?build_image=img%3A1&builder_name=k8s",
                                      "GET /__api__/repos"}));
}

// Covers each unit of the duration text: 90500000000 ns is 1m30.5s, 7200000000000 ns is 2h0m0s,
// 1500000 ns is 1.5ms, 2500 ns is 2.5 microseconds and 0 is 0s. A null exit code prints as 0, and
// the status "queued" prints as "unknown".
TEST_F(BuildCommands, ExecutePrintsResultsWithDurations) {
  BuildAnswers(
      0, "",
      R"([{"package":"a","build_status":"succeeded","exit_code":0,"duration_nsec":90500000000,)"
      R"("artifact":"/out/a.tgz","log_file":"/log/a"},)"
      R"({"package":"b","build_status":"failed","exit_code":2,"duration_nsec":7200000000000,"artifact":"","log_file":""},)"
      R"({"package":"c","build_status":"queued","exit_code":null,"duration_nsec":1500000,"artifact":"","log_file":""},)"
      R"({"package":"d","build_status":"cached","exit_code":null,"duration_nsec":2500,"artifact":"","log_file":""},)"
      R"({"package":"e","build_status":"skipped","exit_code":null,"duration_nsec":0,"artifact":"","log_file":""}])");
  auto r = Build({"--repo=r", "--packages=a,b,c,d,e", "--execute", "--r-version=4.2.0", "--transaction-id=34",
                  "--bucket=bk"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The text block printed for one package. Artifact and log keep their labels when empty.
  auto entry = [](const char* pkg, const char* status, int code, const char* duration,
                  const char* artifact = "", const char* log = "") {
    return std::string("- Package: ") + pkg + "\n  Status: " + status +
           "\n  Exit Code: " + std::to_string(code) + "\n  Build Duration: " + duration +
           "\n  Build Artifact: " + artifact + "\n  Build Log: " + log + "\n";
  };
  EXPECT_EQ(r.out, "Build Results:\n\n" + entry("a", "succeeded", 0, "1m30.5s", "/out/a.tgz", "/log/a") +
                       entry("b", "failed", 2, "2h0m0s") + entry("c", "unknown", 0, "1.5ms") +
                       entry("d", "cached", 0, "2.5\xC2\xB5s") + entry("e", "skipped", 0, "0s"));
  EXPECT_THAT(r.err, StartsWith("Flag --bucket has been deprecated"));
  // The text of the R version goes as typed; the bucket is still sent.
  std::string body = Payload(R"("a","b","c","d","e")", "4.2.0", 34);
  // 18 is the length of the empty "output_bucket" member. The closing quote of the key in the
  // search text keeps it from matching "output_bucket_dir".
  body.replace(body.find(R"("output_bucket":"")"), 18, R"("output_bucket":"bk")");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/repos", "POST /__api__/build " + body}));
}

TEST_F(BuildCommands, ExecuteAsJson) {
  BuildAnswers(
      0, "",
      R"([{"package":"a","build_status":"succeeded","exit_code":null,"duration_nsec":5,"artifact":"<x>","log_file":""}])");
  auto r = Build({"--repo=r", "--packages=a", "--execute", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "[\n  {\n    \"package\": \"a\",\n    \"build_status\": \"succeeded\",\n    \"exit_code\": null,\n"
      "    \"duration_nsec\": 5,\n    \"artifact\": \"\\u003cx\\u003e\",\n    \"log_file\": \"\"\n  }\n]\n");

  // No request, no results.
  r = Build({"--repo=r", "--packages=a", "--execute", "--retries=0", "-o", "json"});
  EXPECT_TRUE(Printed(r, "null\n"));
}

// Two error texts that count as transient. Three failures followed by success take four requests
// under the default limit and leave nothing on stderr.
TEST_F(BuildCommands, TransientFailuresAreTriedAgain) {
  const std::string kOk =
      R"([{"package":"a","build_status":"succeeded","exit_code":0,"duration_nsec":45000000000,"artifact":"","log_file":""}])";
  BuildAnswers(3, "Kubernetes API failure", kOk);
  auto r = Build({"--repo=r", "--packages=a", "--execute"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(BuildRequests(r), 4u);
  EXPECT_THAT(r.out, HasSubstr("  Build Duration: 45s\n"));
  EXPECT_EQ(r.err, "");

  // Up to the attempt limit; the texts match without regard to case.
  server().SetRoutes({});
  // SetRoutes({}) also dropped the fixture's routes, so the repo list must be registered again.
  // The settings route can stay out because this run passes --r-version.
  Repos("[" + RepoJson(3, "r") + "]");
  // Nine failures are more than the limit allows, so the good answer is never reached.
  BuildAnswers(9, "read: UNEXPECTED eof", kOk);
  r = Build({"--repo=r", "--packages=a", "--execute", "--retries=2", "--r-version=4.2.0"});
  // --retries counts all attempts, the first included: 2 means two requests, not three.
  EXPECT_EQ(BuildRequests(r), 2u);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \nCould not fully execute: read: UNEXPECTED eof (2 attempts)\n\n");
  // The heading is printed before the first attempt, so it is there even when every attempt fails.
  EXPECT_THAT(r.out, StartsWith("Build Results:\n\nUsage:"));
}

// The route would succeed on a second call, so a single request proves that this error is not
// retried.
TEST_F(BuildCommands, OtherFailuresEndTheAttempts) {
  BuildAnswers(1, "The parameter is invalid.", "[]");
  auto r = Build({"--repo=r", "--packages=a", "--execute"});
  EXPECT_EQ(BuildRequests(r), 1u);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \nCould not fully execute: The parameter is invalid. (1 attempts)\n\n");

  // Builds switched off on the server.
  server().SetRoutes({});
  Repos("[" + RepoJson(3, "r") + "]");
  // A 404 without an error text of its own gets a message that explains it, and it is not retried
  // either.
  server().AddRoute(Route{.method = "POST", .path = "/__api__/build", .status = 404});
  r = Build({"--repo=r", "--packages=a", "--execute", "--r-version=4"});
  EXPECT_EQ(
      r.err,
      "Error: \nCould not fully execute: Build endpoint not found, please ensure that binary builds are "
      "enabled on this system (1 attempts)\n\n");

  // --retries=0: no request, only the heading.
  r = Build({"--repo=r", "--packages=a", "--execute", "--retries=0", "--r-version=4"});
  EXPECT_TRUE(Printed(r, "Build Results:\n\n"));
  EXPECT_EQ(BuildRequests(r), 0u);
}

// Runs are ordered by published_to, newest first, with the null date last, whatever order the
// server lists them in. The run fails as a whole because "none" has nothing to build, but only
// after the other three have printed their lists.
TEST_F(BuildCommands, AllCheckpointsLatestFirstAndEveryOneTried) {
  // Published: old (2020), none (null), new (2022), mid (2021). "none" yields nothing to build.
  auto cp = [](const std::string& guid, const std::string& published) {
    // `published` is inserted raw, so callers pass either null or a date with its own quotes.
    return R"({"id":1,"source_id":2,"guid":")" + guid +
           R"(","completed":null,"version":"","published_from":null,"published_to":)" + published + "}";
  };
  Json("GET", "/__api__/snapshots",
       "[" + cp("old", R"("2020-01-01T00:00:00Z")") + "," + cp("none", "null") + "," +
           cp("new", R"("2022-01-01T00:00:00Z")") + "," + cp("mi/d?..", R"("2021-01-01T00:00:00+05:00")") +
           "]");
  auto added = [](int macro, const std::string& pkgs, const std::string& rev) {
    return "{\"macro_tx_id\":" + std::to_string(macro) + ",\"packages\":[" + pkgs + "],\"rev_deps\":[" + rev +
           "]}";
  };
  Json("GET", "/__api__/snapshots/new/packages-added", added(30, R"("n")", R"("m")"));
  // The guid "mi/d?.." must travel as one path segment: "/" and "?" are escaped, the dots are not.
  Json("GET", "/__api__/snapshots/mi%2Fd%3F../packages-added", added(20, R"("q")", ""));
  Json("GET", "/__api__/snapshots/old/packages-added", added(10, R"("o")", ""));
  Json("GET", "/__api__/snapshots/none/packages-added", added(5, "", ""));
  auto r = Build({"--repo=r", "--checkpoint=all", "--depends-on=x,y", "--packages=p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \nCould not fully execute: Could not locate any packages to build.\n\n");
  // Within a checkpoint the added packages come before the reverse dependencies, "n" before "m".
  // After a failure the usage text follows and the --execute hint is missing.
  EXPECT_THAT(r.out, StartsWith("Dry run.\n\nPackage build list:\n- n\n- m\n"
                                "Dry run.\n\nPackage build list:\n- q\n"
                                "Dry run.\n\nPackage build list:\n- o\nUsage:"));
  // Keys are in ascending order, and the two depends_on values keep the order in which they were
  // typed.
  const std::string q = "?depends_on=x&depends_on=y&package=p&r_version=4.2.0";
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET /__api__/build/settings?",
                        "GET /__api__/repos",
                        "GET /__api__/snapshots",
                        "GET /__api__/snapshots/new/packages-added" + q,
                        "GET /__api__/snapshots/mi%2Fd%3F../packages-added" + q,
                        "GET /__api__/snapshots/old/packages-added" + q,
                        "GET /__api__/snapshots/none/packages-added" + q,
                    }));
}

// A checkpoint the server lists as "." or ".." is refused (escaped, a server would still read it as a step
// up); the others are still tried.
TEST_F(BuildCommands, DotSegmentCheckpointsAreRefused) {
  // The dates are all null, so the checkpoints are handled in the order listed.
  auto cp = [](const std::string& guid) {
    return R"({"id":1,"source_id":2,"guid":")" + guid + R"(","published_to":null})";
  };
  Json("GET", "/__api__/snapshots", "[" + cp(".") + "," + cp("..") + "," + cp("ok") + "]");
  Json("GET", "/__api__/snapshots/ok/packages-added", R"({"macro_tx_id":1,"packages":["p"],"rev_deps":[]})");
  auto r = Build({"--repo=r", "--checkpoint=all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "Error: \nCould not fully execute: Invalid checkpoint ID '.': '.' and '..' cannot be used as names.\n\n"
      "\nCould not fully execute: Invalid checkpoint ID '..': '.' and '..' cannot be used as names.\n\n");
  // Only "ok" leads to a packages request; the two refused names never get into a path.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET /__api__/build/settings?",
                        "GET /__api__/repos",
                        "GET /__api__/snapshots",
                        "GET /__api__/snapshots/ok/packages-added?r_version=4.2.0",
                    }));
}

// Answers that do not decode are errors in the decoder's own words, wherever the build reads one.
TEST_F(BuildCommands, UndecodableAnswersAreTheDecodersErrors) {
  // Where the answer is read decides the form of the error. A bad checkpoint list ends the command
  // at once with a plain error, while a bad package list or build result is reported under "Could
  // not fully execute", the latter with its attempt count.
  struct Case {
    std::string path, body;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"/__api__/snapshots",
       R"([{"guid":"a","published_to":5}])",
       {"--checkpoint=all"},
       "Error: time must be an RFC 3339 string\n"},
      {"/__api__/snapshots/latest/packages-added",
       R"({"macro_tx_id":1,"packages":"a"})",
       {"--checkpoint=latest"},
       "Error: \nCould not fully execute: cannot decode string into list\n\n"},
      {"/__api__/build",
       R"([{"package":"a","exit_code":"x"}])",
       {"--packages=a", "--execute"},
       "Error: \nCould not fully execute: Can't decode '\"x\"' to NullInt16: cannot decode string into a "
       "16-bit "
       "integer (1 attempts)\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts from empty routes, so the broken answer is the only one at its path.
    server().SetRoutes({});
    Repos("[" + RepoJson(3, "r") + "]");
    Json("GET", "/__api__/build/settings", R"({"r_version":"4.2.0"})");
    server().AddRoute(
        Route{.method = c.path == "/__api__/build" ? "POST" : "GET", .path = c.path, .body = c.body});
    std::vector<std::string> args{"--repo=r"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Build(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// The packages and reverse dependencies of a checkpoint go into one request, in that order, and
// its macro_tx_id of 77 becomes the payload's macro_tx although no --transaction-id was given.
TEST_F(BuildCommands, CheckpointPackagesAreBuiltWithTheirTransaction) {
  Json("GET", "/__api__/snapshots/" + kCheckpoint + "/packages-added",
       R"({"macro_tx_id":77,"packages":["a"],"rev_deps":["b"]})");
  BuildAnswers(0, "", "[]");
  auto r = Build({"--repo=r", "--checkpoint=" + kCheckpoint, "--execute", "--r-version=4.2.0"});
  EXPECT_TRUE(Printed(r, "Build Results:\n\n"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET /__api__/repos",
                        "GET /__api__/snapshots/" + kCheckpoint + "/packages-added?r_version=4.2.0",
                        "POST /__api__/build " + Payload(R"("a","b")", "4.2.0", 77),
                    }));
}

TEST_F(BuildCommands, ProgressDotsWhileTheBuildRuns) {
  progress_interval = std::chrono::milliseconds(10);
  // A 200 ms answer at one dot per 10 ms leaves room for about twenty dots. The test asks for only
  // three, so a slow machine still passes.
  server().AddRoute(Route{.method = "POST", .path = "/__api__/build", .body = "[]", .delay_ms = 200});
  auto r = Build({"--repo=r", "--packages=a", "--execute", "--progress"});
  EXPECT_EQ(r.status, 0);
  // The dots go to stderr, which keeps the results on stdout unmixed.
  EXPECT_EQ(r.out, "Build Results:\n\n");
  EXPECT_GE(r.err.size(), 3u);
  EXPECT_EQ(r.err.find_first_not_of('.'), std::string::npos) << r.err;

  // Not without --execute.
  r = Build({"--repo=r", "--packages=a", "--progress"});
  EXPECT_EQ(r.err, "");
}

// Tests for the logs command, all on transaction 6677. The command reads two endpoints, the
// recorded failure and the log itself, and each helper sets the answer of one of them.
class LogsCommand : public ReposE2E {
 protected:
  void Failure(bool done, const std::string& error) {
    Json("GET", "/__api__/launcher/6677/failure",
         std::string("{\"done\":") + (done ? "true" : "false") + ",\"error\":\"" + error + "\"}");
  }
  // Sets the method and path itself, so callers describe only how the body is delivered.
  void Log(Route r) {
    r.method = "GET";
    r.path = "/__api__/launcher/6677/logs/download";
    server().AddRoute(std::move(r));
  }
  // A missing log is a 404 whose error text the command may repeat to the user.
  void NoLog(const std::string& error = "no log for this job") {
    Json("GET", "/__api__/launcher/6677/logs/download", R"({"code":4,"error":")" + error + R"("})", 404);
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
};

TEST_F(LogsCommand, ToTheScreen) {
  Failure(true, "exit status 1");
  Log(Route{.pieces = {"line 1\n", "line 2\n"}, .chunked = true});
  auto r = Run({"logs", "--transaction-id=6677"});
  EXPECT_TRUE(Printed(r, "line 1\nline 2\nJob Recorded Failure:\nexit status 1\n"));
  // The failure is fetched before the log but printed after it.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/launcher/6677/failure",
                                              "GET /__api__/launcher/6677/logs/download"}));

  // A failure the launcher has not finished with is not shown.
  server().SetRoutes({});
  Failure(false, "still going");
  Log(Route{.body = "all good\n"});
  EXPECT_TRUE(Printed(Run({"logs", "--transaction-id=6677"}), "all good\n"));
}

// A missing log without a finished failure is not an error. The server's reason is appended when
// there is one and left out when it is empty.
TEST_F(LogsCommand, NothingToReport) {
  Failure(false, "");
  NoLog();
  EXPECT_TRUE(Printed(Run({"logs", "--transaction-id=6677"}), "Nothing to report: no log for this job\n"));
  server().SetRoutes({});
  Failure(false, "");
  NoLog("");
  EXPECT_TRUE(Printed(Run({"logs", "--transaction-id=6677", "--file-out=" + tmp() + "/x.log"}),
                      "Nothing to report.\n"));
  // With nothing to write, the file named by --file-out must not be created.
  EXPECT_FALSE(Exists(tmp() + "/x.log"));

  EXPECT_TRUE(
      Failed(Run({"logs"}), "To retrieve logs, use the --transaction-id flag with a non-zero value.", true));
}

TEST_F(LogsCommand, ToAFile) {
  // A recorded failure and no log: only the failure block, over what the file held.
  Failure(true, "out of memory");
  NoLog();
  std::string path = WriteFile("out.log", "an older and much longer log\n");
  auto r = Run({"logs", "--transaction-id=6677", "--file-out=" + path});
  EXPECT_TRUE(Printed(r, "Recorded log in " + path + "\n"));
  EXPECT_EQ(ReadFile(path), "Job Recorded Failure:\nout of memory\n");

  // A log, then the failure.
  server().SetRoutes({});
  Failure(true, "exit status 2");
  // 1 MiB is a whole number of the 16-byte pattern, so the failure block starts right after a
  // complete repeat.
  Log(Route{.body_generator = RepeatedBody("0123456789abcdef", 1 << 20), .body_length = 1 << 20});
  r = Run({"logs", "--transaction-id=6677", "--file-out=" + path});
  EXPECT_TRUE(Printed(r, "Recorded log in " + path + "\n"));
  std::string got = ReadFile(path);
  // 36 is the length of the failure block: 22 bytes for the heading line and 14 for "exit status
  // 2" with its newline. ASSERT is needed because substr throws when its start lies past the end
  // of the text.
  ASSERT_EQ(got.size(), (1u << 20) + 36);
  EXPECT_EQ(got.substr(0, 16), "0123456789abcdef");
  EXPECT_EQ(got.substr(1 << 20), "Job Recorded Failure:\nexit status 2\n");
}

// The first two paths fail when opened. /dev/full opens normally and fails only when written to,
// so it covers errors that appear after the file is open.
TEST_F(LogsCommand, FileProblemsAreErrorsAndLeaveNoLogLookingWhole) {
  Failure(true, "exit status 1");
  Log(Route{.body = "the log\n"});
  struct Case {
    std::string path, error;
  } cases[] = {
      {tmp() + "/missing/out.log", "open " + tmp() + "/missing/out.log: no such file or directory"},
      {tmp(), "open " + tmp() + ": is a directory"},
      {"/dev/full", "write /dev/full: no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Run({"logs", "--transaction-id=6677", "--file-out=" + c.path});
    EXPECT_TRUE(Failed(r, c.error, true));
  }
  // The missing directory must not be created on the way.
  EXPECT_FALSE(Exists(tmp() + "/missing"));
}

// Cuts a 1 MiB log after 100000 bytes under both ways of framing a body. With a declared length
// the shortfall shows in the byte count; with chunks it shows in the missing final chunk.
TEST_F(LogsCommand, ALogCutShortIsAnError) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    server().SetRoutes({});
    Failure(true, "exit status 1");
    Route log{.body_generator = RepeatedBody("x", 1 << 20), .chunked = chunked, .cut_after = 100000};
    // A chunked body declares no total length, so this is set only for the other form.
    if (!chunked) log.body_length = 1 << 20;
    Log(std::move(log));
    std::string path = tmp() + "/cut.log";
    auto r = Run({"logs", "--transaction-id=6677", "--file-out=" + path});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("unexpected EOF in the response body (the incomplete log file " + path +
                                 " was removed)\n"));
    // The partial file must be gone, or it could be taken for the whole log.
    EXPECT_FALSE(Exists(path));

    r = Run({"logs", "--transaction-id=6677"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("unexpected EOF in the response body\n"));
    // On the screen the part already printed cannot be taken back. The recorded failure is held
    // back instead, since printing it would make the log look finished.
    EXPECT_THAT(r.out, Not(HasSubstr("Job Recorded Failure")));
  }
}

}  // namespace
}  // namespace kelvo::testing
