// Standard output that cannot take the results, through the real binary: a full device fails the run with
// the cause; a reader that has gone ends it quietly by SIGPIPE, as other tools end.
#include <csignal>

#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

const std::string kFull = "Error: write /dev/stdout: no space left on device\n";

class OutputTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    Answer("GET", "/__api__/sources", 200, R"({"Sources":[{"id":1,"name":"a","type":"Local"}]})");
  }
  // kelvo with `args`, its standard output redirected by the shell as `redirect` says.
  RunResult RunRedirected(const std::string& redirect, const std::vector<std::string>& args,
                          const Env& extra = {}) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" " + redirect, KELVO_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/bin/sh", all, EnvWith(extra));
  }
  // kelvo with `args` writing to a pipe nobody reads any more; `shell_setup` runs first (a trap, say).
  RunResult RunIntoClosedPipe(const std::string& shell_setup, const std::vector<std::string>& args) {
    std::string fifo = tmp() + "/out.fifo";
    // Opened for reading and writing so that the writing end opens at once, then left without a reader.
    std::string script = shell_setup + "; exec 4<>\"$1\" 5>\"$1\" 4<&-; shift; \"$0\" \"$@\" >&5";
    std::vector<std::string> all = {"-c", "rm -f \"$1\"; mkfifo \"$1\" && " + script, KELVO_BIN, fifo};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/bin/bash", all, BaseEnv());
  }
};

TEST_F(OutputTest, FullDeviceFailsTheRun) {
  std::string missing = tmp() + "/missing.gcfg";
  struct Case {
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {{"list", "sources"}, {}},
      {{"-o", "json", "list", "sources"}, {}},
      {{"completion", "bash"}, {}},
      {{"--help"}, {}},
      // The fatal line goes to standard output: lost there, its loss is reported.
      {{"list", "sources"}, {{"VORLAN_PM_CONFIG", missing}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = RunRedirected(">/dev/full", c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kFull);
  }
}

TEST_F(OutputTest, TokenNobodyReceivedIsNamedForRevoking) {
  Answer("POST", "/__api__/tokens", 200,
         R"({"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","description":"d","token":"kv1.secret"})");
  auto r = RunRedirected(">/dev/full", {"create", "token", "--sources=a", "--description=d", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      kFull +
          "A token with GUID 09185576-4d37-4049-b16a-bf96b2ed6602 was created but could not be "
          "written; revoke it with \"kelvo revoke token --guid=09185576-4d37-4049-b16a-bf96b2ed6602\".\n");
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(OutputTest, ClosedPipeEndsQuietlyBySigpipe) {
  auto r = RunIntoClosedPipe("true", {"list", "sources"});
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");

  // Where SIGPIPE was ignored by whoever started the tool, the write fails and says why.
  r = RunIntoClosedPipe("trap '' PIPE", {"list", "sources"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: write /dev/stdout: broken pipe\n");
}

}  // namespace
}  // namespace kelvo::testing
