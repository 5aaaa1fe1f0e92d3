// The shells' hidden entry point, `kelvo __complete`, in process: what each kind of value offers and what it
// asks the server, and that every failure offers nothing, prints nothing else and succeeds.
#include <gmock/gmock.h>

#include "commands/harness.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;

class Completion : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Names with a blank, a quote, a backslash and a shell character arrive as they are; names with a
    // control character never do.
    Answer("GET", "/__api__/repos", 200,
           R"([{"id":1,"name":"alpha"},{"id":2,"name":"al two"},{"id":3,"name":"beta"},)"
           R"({"id":4,"name":"al\tbad"},{"id":5,"name":"al'q\\$x"}])");
    Answer("GET", "/__api__/sources", 200,
           R"({"Sources":[{"id":1,"name":"cran"},{"id":2,"name":"curated"},{"id":3,"name":"my source"},)"
           R"({"id":4,"name":"cu\u001b[31m"},{"id":5,"name":"cu\u009bx"},{"id":6,"name":"c,d"}]})");
    Answer("GET", "/__api__/git-builders", 200,
           R"({"git_builders":[{"id":1,"name":"pkg-a","SourceName":"cran"},)"
           R"({"id":2,"name":"pkg-b","SourceName":"other"},{"id":3,"name":"pkg-c","SourceName":"cran"}]})");
    Answer("GET", "/__api__/tokens", 200,
           R"([{"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","description":"CI\tbot\u001b[2J",)"
           R"("created":1700000000,"expires":0,"revoked":false}])");
    Answer("GET", "/__api__/status", 200,
           R"({"version":"1","distros":[{"name":"jammy","binaries":true},{"name":"jessie","binaries":true,)"
           R"("hidden":true},{"name":"focal","binaries":true},{"name":"jumbo","binaries":false}]})");
  }
  RunResult Complete(std::vector<std::string> words, Env extra = {}) {
    words.insert(words.begin(), "__complete");
    // Long enough that a loaded machine never cuts a case short.
    extra.emplace("KELVO_COMPLETE_TIMEOUT", "30s");
    return RunWith(words, extra);
  }
};

TEST_F(Completion, OffersEachKindFromWhereItComes) {
  const std::string repos = "GET /__api__/repos", sources = "GET /__api__/sources";
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> sent;
  } cases[] = {
      {{"subscribe", "--repo", "al"}, "alpha\nal two\nal'q\\$x\n:4\n", {repos}},
      {{"subscribe", "--repo=al"}, "alpha\nal two\nal'q\\$x\n:4\n", {repos}},
      {{"-v", "subscribe", "--bogus", "x", "--repo", "b"}, "beta\n:4\n", {repos}},  // an unknown flag
      {{"edit", "repo", "--name", "al t"}, "al two\n:4\n", {repos}},
      {{"add", "--source", "cu"}, "curated\n:4\n", {sources}},
      {{"add", "binary", "--source", "my"}, "my source\n:4\n", {sources}},
      {{"sync", "--source", ""}, "cran\ncurated\nmy source\nc,d\n:4\n", {sources}},
      // A list completes its last element, keeping the ones before and not offering them again.
      {{"create", "token", "--sources", "cran,cu"}, "cran,curated\n:6\n", {sources}},
      {{"reorder", "--sources=cran,"}, "cran,curated\ncran,my source\n:6\n", {sources}},
      {{"delete", "repo", "--name", "b"}, "beta\n:4\n", {repos}},
      {{"delete", "source", "--name", "my"}, "my source\n:4\n", {sources}},
      {{"delete", "git-builder", "--source", "cran", "--name", ""},
       "pkg-a\npkg-c\n:4\n",
       {"GET /__api__/git-builders"}},
      {{"run", "git-builder", "--name", "pkg"}, ":4\n", {}},  // no --source typed yet
      {{"rerun", "git-builder", "--source=other", "--name", "pkg"},
       "pkg-b\n:4\n",
       {"GET /__api__/git-builders"}},
      {{"revoke", "token", "--guid", "0918"},
       "09185576-4d37-4049-b16a-bf96b2ed6602\tCI bot\\x1b[2J\n:4\n",
       {"GET /__api__/tokens?revoked=no&expired=no"}},
      {{"add", "binary", "--distribution", "j"}, "jammy\n:4\n", {"GET /__api__/status"}},
      // Completed without the server: fixed values, new names, packages, commands and flags.
      {{"list", "requirements", "--distribution", "u"}, "ubuntu\n:4\n", {}},
      {{"delete", "ssh-key", "--name", ""}, ":4\n", {}},
      {{"create", "repo", "--name", ""}, ":4\n", {}},
      {{"remove", "--source", "cran", "--name", ""}, ":4\n", {}},
      {{"list", "cran", ""}, "snapshots\n:4\n", {}},
      {{"delete", "r"}, "repo\n:4\n", {}},
      {{"list", "repo"}, "repos\tCommand to list repos\n:4\n", {}},
      {{"list", "repos", "--h"}, "--help\thelp for repos\n:4\n", {}},
      {{"__"}, ":4\n", {}},  // the entry point itself is no command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    server().ClearRequests();
    auto r = Complete(c.words);
    EXPECT_TRUE(Printed(r, c.out));
    EXPECT_EQ(Sent(), c.sent);
  }
}

// The remote address is never used, and no token is asked for: the names come from the local socket.
TEST_F(Completion, IgnoresTheRemoteAddress) {
  auto r = Complete({"add", "--address", "https://127.0.0.1:1", "--source", "cr"},
                    {{"VORLANPM_ADDRESS", "https://127.0.0.1:1"}});
  EXPECT_TRUE(Printed(r, "cran\n:4\n"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/sources"});
}

// Whatever goes wrong, only the directive is printed, the status is 0, and the log says why.
TEST_F(Completion, FailuresOfferNothingAndSayWhyInTheLog) {
  const std::string log = tmp() + "/complete.log";
  const std::string bad_syntax = WriteFile("bad.gcfg", "[Server\nSockFileDir = x\n");
  const std::string elsewhere = WriteFile("elsewhere.gcfg", "[Server]\nSockFileDir = " + tmp() + "/none\n");
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Env env;
    std::function<void()> arrange;
    std::string logged;
  } cases[] = {
      {"no such configuration",
       {"-c", tmp() + "/missing.gcfg", "subscribe", "--repo", ""},
       {},
       nullptr,
       "does not exist"},
      {"configuration unreadable",
       {"subscribe", "--repo", ""},
       {{"VORLAN_PM_CONFIG", bad_syntax}},
       nullptr,
       "not readable"},
      {"no socket", {"--config=" + elsewhere, "subscribe", "--repo", ""}, {}, nullptr, "none/vorlan-pm.sock"},
      {"server error",
       {"add", "--source", ""},
       {},
       [this] {
         Reset();
         Answer("GET", "/__api__/sources", 500, R"({"error":"database down"})");
       },
       "database down"},
      {"server never answers",
       {"subscribe", "--repo", ""},
       {{"KELVO_COMPLETE_TIMEOUT", "300ms"}},
       [this] {
         Reset();
         server().AddRoute(Route{.method = "GET", .path = "/__api__/repos", .hang = true});
       },
       "timed out"},
      {"list cut short",
       {"add", "--source", ""},
       {},
       [this] {
         Reset();
         server().AddRoute(Route{.method = "GET",
                                 .path = "/__api__/sources",
                                 .body = R"({"Sources":[{"id":1,"name":"cran"},{"id":2)",
                                 .cut_after = 30});
       },
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    std::remove(log.c_str());
    Env env = c.env;
    env["KELVO_COMPLETE_LOG"] = log;
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "__complete");
    env.emplace("KELVO_COMPLETE_TIMEOUT", "30s");
    auto r = RunWith(words, env);
    EXPECT_TRUE(Printed(r, ":4\n"));
    EXPECT_THAT(ReadFile(log), HasSubstr(c.logged));
  }
}

}  // namespace
}  // namespace kelvo::testing
