// Results that cannot be written (a full disk) fail the run, whatever the command: status 1 and the cause on
// standard error, never a quiet success.
#include "commands/harness.h"

namespace kelvo::testing {
namespace {

const std::string kFull = "write /dev/stdout: no space left on device";

class OutputFailure : public CommandTest {};

TEST_F(OutputFailure, ResultsThatCannotBeWrittenFailTheRun) {
  Answer("GET", "/__api__/sources", 200, R"({"Sources":[{"id":1,"name":"a","type":"Local"}]})");
  Answer("DELETE", "/__api__/tokens/09185576-4d37-4049-b16a-bf96b2ed6602", 200,
         R"({"guid":"09185576-4d37-4049-b16a-bf96b2ed6602"})");
  struct Case {
    std::vector<std::string> args;
    size_t room;
    std::string out;  // what reached the output before it failed
  } cases[] = {
      {{"list", "sources"}, 0, ""},
      {{"list", "sources"}, 9, "Sources:\n"},
      {{"list", "sources", "-o", "json"}, 3, "[\n "},
      {{"revoke", "token", "--guid=09185576-4d37-4049-b16a-bf96b2ed6602"}, 0, ""},
      {{"completion", "bash"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"help", "nothing"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    out_room = c.room;
    EXPECT_TRUE(Failed(Run(c.args), kFull, false, c.out));
  }
}

// A run that fails for its own reasons reports that alone (its usage text is lost with the output); a fatal
// line, which goes to the output, is followed by the cause it was lost to.
TEST_F(OutputFailure, FailedRunsSayWhyOnce) {
  out_room = 0;
  EXPECT_TRUE(Failed(Run({"list", "sources", "--bogus"}), "unknown flag: --bogus", false));

  std::string missing = tmp() + "/missing.gcfg";
  auto r = RunWith({"list", "sources"}, {{"VORLAN_PM_CONFIG", missing}});
  EXPECT_TRUE(Failed(r, kFull, false));
}

}  // namespace
}  // namespace kelvo::testing
