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
      EXPECT_EQ(r.requests[0].method, "GET");
    }
  }
}

}  // namespace
}  // namespace kelvo::testing
