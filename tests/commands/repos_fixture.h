/*
 * Supplies the canned server replies and JSON texts that the repository and source command tests
 * share. A test builds record bodies with the free functions and registers them through the
 * fixture's route helpers, which hand them to the test server before the binary runs. The free
 * functions paste their arguments into the JSON without escaping, so callers must pass text that
 * is already valid there.
 */
#pragma once
// Shared helpers of the repository and source command tests.
#include <string>
#include <vector>

#include "commands/harness.h"

namespace kelvo::testing {

class ReposE2E : public CommandTest {
 protected:
  void Json(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
    server().AddJson(method, path, status, body);
  }
  void NoContent(const std::string& method, const std::string& path) {
    server().AddRoute(Route{.method = method, .path = path, .status = 204});
  }
  void Repos(const std::string& body) { Json("GET", "/__api__/repos", body); }
  void Sources(const std::string& body) { Json("GET", "/__api__/sources", body); }

  // Looks at stdout alone, so usage text written to stderr would not count.
  static bool HasUsage(const RunResult& r) { return r.out.find("Usage:") != std::string::npos; }
};

// `desc` is raw JSON, so a string needs its own quotes: R"("Old")" gives "description":"Old", and
// the default gives null.
inline std::string RepoJson(int id, const std::string& name, const std::string& type = "R",
                            const std::string& desc = "null") {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
         "\",\"created\":\"2021-01-01T00:00:00Z\",\"description\":" + desc + ",\"type\":\"" + type + "\"}";
}

inline std::string SourceJson(int id, const std::string& name, int type = 0) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
         "\",\"created\":\"2021-01-01T00:00:00Z\",\"last_sync\":null,\"type\":" + std::to_string(type) +
         ",\"version\":\"\",\"tran_create\":null,\"replaced_by\":null,\"order\":null}";
}

// The body of a source record sent with only a name and a type set.
inline std::string SourceBody(const std::string& name, int type) {
  // The closing brace is left to the caller, who adds "}" or further members first, such as
  // ,"pin":""}.
  return "{\"id\":0,\"name\":\"" + name +
         "\",\"created\":\"0001-01-01T00:00:00Z\",\"last_sync\":null,\"type\":" + std::to_string(type) +
         ",\"version\":\"\",\"tran_create\":null,\"replaced_by\":null,\"order\":null";
}

}  // namespace kelvo::testing
