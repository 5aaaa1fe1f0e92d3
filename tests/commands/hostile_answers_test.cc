// What the tool does with server answers it cannot trust.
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

}  // namespace
}  // namespace kelvo::testing
