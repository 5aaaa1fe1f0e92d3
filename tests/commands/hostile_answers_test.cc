// What the tool does with server answers it cannot trust.
#include "client/http.h"
#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

using HostileAnswers = ReposE2E;

// An id that did not decode must never reach a follow-up request: deleting "id 0" would be a wrong target.
TEST_F(HostileAnswers, UndecodableIdStopsBeforeAnyDestructiveRequest) {
  struct Case {
    std::string id_member, why;
  } cases[] = {
      {R"("id":-1,)", "no usable id: "},
      {R"("id":1.5,)", "no usable id: "},
      {R"("id":"7",)", "no usable id: "},
      {"", "no usable id: no id"},
  };
  for (const auto& c : cases) {
    server().SetRoutes({});
    Repos(R"([{)" + c.id_member + R"("name":"x","type":"R"}])");
    Sources(R"({"Sources":[{)" + c.id_member + R"("name":"x","type":0}]})");
    for (std::string kind : {"repo", "source"}) {
      auto r = Run({"delete", kind, "--name=x"});
      EXPECT_EQ(r.status, 1) << c.id_member;
      EXPECT_TRUE(r.err.starts_with("Error: The server's record of " + kind + " 'x' has " + c.why)) << r.err;
      EXPECT_EQ(r.out.find("' deleted."), std::string::npos);
      ASSERT_EQ(r.requests.size(), 1u) << c.id_member;
      EXPECT_EQ(Request(r, 0).method, "GET");
    }
  }
}

// The server would store U+FFFD for the bad bytes: a rename would succeed and the command then fail to find
// the name it was given. Refused before any request instead.
TEST_F(HostileAnswers, NamesThatAreNotUtf8AreRefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"edit", "repo", "--name=r",
        "--new-name=a\xff"
        "b"},
       R"(invalid argument "a\xffb" for "--new-name" flag)"},
      {{"create", "repo", "--name", "\xc3"}, R"(invalid argument "\xc3" for "--name" flag)"},
      {{"subscribe", "--repo=r", "--source=\xed\xa0\x80"},
       R"(invalid argument "\xed\xa0\x80" for "--source" flag)"},
      {{"reorder", "--repo=r", "--sources=a,\xfe"}, R"(invalid argument "a,\xfe" for "--sources" flag)"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_TRUE(Failed(r, c.err + ": not valid UTF-8", true)) << c.args[0];
    EXPECT_TRUE(r.requests.empty());
  }
  // Valid UTF-8 beyond ASCII passes.
  Repos("[" + RepoJson(1, "r") + "]");
  Json("POST", "/__api__/repos", RepoJson(2, "räpo"));
  EXPECT_TRUE(Printed(Run({"create", "repo", "--name=räpo"}), "Repository: räpo - R\n"));
}

// A name that would set the window title and clear the screen, and a server error with a C1 control (CSI).
// "." or ".." as a path segment names the parent path on a server that resolves dot segments ("..@all" would
// remove the whole source), escaped or not: refused before any request, in each command's own way.
TEST_F(HostileAnswers, DotSegmentsAreRefusedBeforeAnyRequest) {
  Repos("[" + RepoJson(1, "r") + "]");
  Sources(R"({"Sources":[)" + SourceJson(1, "s") + "]}");
  const std::string why = "': '.' and '..' cannot be used as names.";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool usage;
  } cases[] = {
      {{"remove", "--source=s", "--name=..@all"}, "Invalid package name '..", true},
      {{"remove", "--source=s", "--name=.@1.0"}, "Invalid package name '.", true},
      {{"archive", "--source=s", "--name=.."}, "Invalid package name '..", true},
      {{"archive", "--source=s", "--name=."}, "Invalid package name '.", true},
      {{"ashes", "--repo=r", "--package=.."}, "Invalid package name '..", true},
      {{"revoke", "token", "--token=.."}, "Invalid token '..", false},
      {{"revoke", "token", "--token=."}, "Invalid token '.", false},
      {{"url", "explain", "--url=.."}, "Invalid URL identifier '..", false},
      {{"url", "explain", "--url=."}, "Invalid URL identifier '.", false},
  };
  const Env ashes_on{{"VORLAN_PM_CLI_ENABLE_ASHES", "1"}};
  for (const auto& c : cases) {
    auto r = RunWith(c.args, ashes_on);
    EXPECT_TRUE(Failed(r, c.err + why, c.usage)) << c.args[0] << " " << c.args.back();
    EXPECT_TRUE(r.requests.empty()) << c.args[0] << " " << c.args.back();
  }
  // Only the whole segment counts: more dots, or dots with other characters, are names like any other.
  NoContent("POST", "/__api__/sources/1/packages/.../archive");
  NoContent("DELETE", "/__api__/sources/1/packages/..a");
  EXPECT_TRUE(Printed(Run({"archive", "--source=s", "--name=..."}), "Archived package '...'.\n"));
  EXPECT_TRUE(
      Printed(Run({"remove", "--source=s", "--name=..a@all"}), "Removed package '..a' with scope 'all'.\n"));
}

TEST_F(HostileAnswers, ServerTextOnATerminalShowsControlsAsEscapes) {
  const std::string name = "r\x1b]0;pwned\x07\x1b[2J";
  Repos("[" + RepoJson(1, "r\\u001b]0;pwned\\u0007\\u001b[2J") + "]");
  Json("DELETE", "/__api__/repos/1", R"({"code":1,"error":"no\u009b2J way\r\tx"})", 400);
  cli::Terminal tty;
  tty.out.is_tty = tty.err.is_tty = true;

  auto shown = RunWith({"list", "repos"}, {}, "", tty);
  EXPECT_TRUE(Printed(shown, "Repositories:\n--r\\x1b]0;pwned\\x07\\x1b[2J - R\n"));
  auto piped = Run({"list", "repos"});
  EXPECT_TRUE(Printed(piped, "Repositories:\n--" + name + " - R\n"));
  // JSON escapes controls itself and stays byte for byte, terminal or not.
  EXPECT_EQ(RunWith({"list", "repos", "-o", "json"}, {}, "", tty).out,
            Run({"list", "repos", "-o", "json"}).out);

  auto failed = RunWith({"delete", "repo", "--name", name}, {}, "", tty);
  EXPECT_EQ(failed.err, "Error: no\\u009b2J way\\x0d\tx\n");
  EXPECT_EQ(Run({"delete", "repo", "--name", name}).err, "Error: no\u009b2J way\r\tx\n");
}

// A success answer of brackets is refused at the readers' depth limit, at once: built as a document, 20 MB of
// them took seconds and about 77 times their size. Each command that reads such an answer ends with the
// reader's text, after the requests before it.
TEST_F(HostileAnswers, DeepNestingInSuccessAnswersIsRefusedAtOnce) {
  const std::string deep = "invalid JSON at byte 512: nesting too deep";
  const size_t size = 4 << 20;
  struct Case {
    std::vector<std::string> args;
    std::string method, path;  // the request answered with brackets
    std::string err;
    std::vector<std::string> sent;
    bool usage = false;
  } cases[] = {
      {{"list", "tokens"},
       "GET",
       "/__api__/tokens",
       "cannot decode the server's token list: " + deep,
       {"GET /__api__/tokens"}},
      {{"sync"}, "POST", "/__api__/sync", deep, {R"(POST /__api__/sync {"pin":"","source_name":""})"}},
      {{"url", "create", "--repo=r", "--date=2020-11-06"},
       "POST",
       "/__api__/url",
       "cannot decode the server's new URL identifier: " + deep,
       {R"(POST /__api__/url {"repo":"r","snapshot":"2020-11-06T00:00:00Z","pins":[],"locked":false})"}},
      {{"cluster", "nodes"},
       "GET",
       "/__api__/nodes",
       "cannot decode the server's node list: " + deep,
       {"GET /__api__/nodes"},
       true},
      {{"list", "git-builds", "--source=gs", "--name=pkg"},
       "GET",
       "/__api__/git-package-builds",
       deep,
       {"GET /__api__/git-builders", "GET /__api__/git-package-builds?name=pkg&source=gs&_limit=1&_page=1"}},
      {{"list", "bioconductor", "versions"},
       "GET",
       "/__api__/bioc/versions",
       deep,
       {"GET /__api__/bioc/versions"}},
      {{"build", "--repo=r", "--checkpoint=all"},
       "GET",
       "/__api__/snapshots",
       deep,
       {"GET /__api__/build/settings?", "GET /__api__/repos", "GET /__api__/snapshots"},
       true},
  };
  WriteFile("kelvo.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\n[Database]\nProvider = postgres\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    Reset();
    Repos("[" + RepoJson(3, "r") + "]");
    Json("GET", "/__api__/build/settings", R"({"r_version":"4.2.0"})");
    Json("GET", "/__api__/git-builders",
         R"({"git_builders":[{"id":7,"source_id":5,"name":"pkg","SourceName":"gs"}]})");
    server().AddRoute(Route{
        .method = c.method, .path = c.path, .body_generator = RepeatedBody("[", size), .body_length = size});
    auto began = std::chrono::steady_clock::now();
    auto r = RunWith(c.args, {{"VORLAN_PM_CLI_ENABLE_BUILD", "1"}});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(Failed(r, c.err, c.usage)) << r.err.substr(0, 300);
    EXPECT_EQ(Sent(), c.sent);
  }
  // url explain quotes the answer it cannot read.
  Reset();
  server().AddRoute(Route{.method = "GET",
                          .path = "/__api__/url/abc",
                          .body_generator = RepeatedBody("[", size),
                          .body_length = size});
  auto r = Run({"url", "explain", "--url=abc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Error parsing JSON response from server. Raw response was:\n\n" +
                       std::string(size, '[') + "\n");
}

// A kept answer has a limit: 16 MiB for a status or one record, 256 MiB for a list. An answer that never
// ends (here one just over the limit, sent without a length) or announces more ends its request with an
// error instead of growing until memory runs out.
TEST_F(HostileAnswers, AnswersKeptWholeHaveALimit) {
  const std::string started =
      "Initiated CRAN synchronization for cran. Depending on how much data has been previously synchronized, "
      "this could take a while. Actions will appear in the Vozezez Uzeduzo UI as they are completed.\n\n";
  prepare_context = [](cli::Context& ctx) { ctx.sync_poll_period = std::chrono::milliseconds(5); };
  Json("POST", "/__api__/sync",
       R"([{"error":"","source_id":1,"source_name":"cran","progress_guid":"g1","started_new_sync":true}])");
  server().AddRoute(Route{.method = "GET",
                          .path = "/__api__/sync/list/g1",
                          .body_generator = RepeatedBody(" ", client::kRecordLimit + 1)});
  auto r = Run({"sync"});
  EXPECT_TRUE(
      Failed(r,
             "Get \"http://unix/__api__/sync/list/g1\": the server's answer is larger than 16 MiB, the "
             "most this request accepts",
             false, started));
  EXPECT_EQ(Sent(), (std::vector<std::string>{R"(POST /__api__/sync {"pin":"","source_name":""})",
                                              "GET /__api__/sync/list/g1"}));

  // A length past the limit is refused before any of the body is read.
  Reset();
  server().AddRoute(Route{.method = "GET",
                          .path = "/__api__/tokens",
                          .body_generator = RepeatedBody(" ", client::kAnswerLimit + 1),
                          .body_length = client::kAnswerLimit + 1});
  auto began = std::chrono::steady_clock::now();
  r = Run({"list", "tokens"});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  EXPECT_TRUE(
      Failed(r,
             "Get \"http://unix/__api__/tokens\": the server's answer is larger than 256 MiB, the most "
             "this request accepts",
             false));
}

// Answers decoded while they arrive keep no body, so they have no limit: a source list and a build log
// longer than a record's limit come through whole.
TEST_F(HostileAnswers, StreamedAnswersHaveNoLimit) {
  const std::string padding(client::kRecordLimit + 1, ' ');
  Sources(R"({"Sources":[)" + SourceJson(1, "s") + "]" + padding + "}");
  EXPECT_TRUE(Printed(Run({"list", "sources"}), "Sources:\n--s (Local)\n"));

  Json("GET", "/__api__/launcher/6677/failure", R"({"done":false,"error":""})");
  server().AddRoute(
      Route{.method = "GET", .path = "/__api__/launcher/6677/logs/download", .body = padding + "end\n"});
  EXPECT_TRUE(Printed(Run({"logs", "--transaction-id=6677"}), padding + "end\n"));
}

}  // namespace
}  // namespace kelvo::testing
