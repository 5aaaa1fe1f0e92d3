#pragma once
// Shared set-up of the curated-CRAN add and update tests: a curated source "cur" (id 9), a local source
// "loc" and a CRAN snapshot source "snap", and curated package records.
#include <string>
#include <vector>

#include "commands/harness.h"
#include "commands/repos_fixture.h"

namespace kelvo::testing {

class CuratedTest : public ReposE2E {
 protected:
  void SetUp() override {
    ReposE2E::SetUp();
    Reset();
  }
  // Drops the routes and the recorded requests, and answers the source listing again.
  void Reset() {
    CommandTest::Reset();
    Sources("{\"Sources\":[" + SourceJson(4, "loc", 0) + "," + SourceJson(9, "cur", 2) + "," +
            SourceJson(11, "snap", 6) + "]}");
  }
  void AnswerAdd(const std::string& body, int status = 200) {
    Json("POST", "/__api__/sources/9/curated-cran-add", body, status);
  }
  void AnswerUpdate(const std::string& body, int status = 200, int source = 9) {
    Json("POST", "/__api__/sources/" + std::to_string(source) + "/curated-cran-update", body, status);
  }
};

// One curated package; `more` adds members (a leading comma included).
inline std::string Pkg(const std::string& name, const std::string& version, bool requested, bool installed,
                       const std::string& more = "") {
  return "{\"package_id\":1,\"requested\":" + std::string(requested ? "true" : "false") + ",\"name\":\"" +
         name + "\",\"version\":\"" + version + "\",\"installed\":" + (installed ? "true" : "false") + more +
         "}";
}

}  // namespace kelvo::testing
