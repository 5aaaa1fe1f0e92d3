#pragma once
// GoogleTest helpers over the test server, for every fixture that runs one: answering requests, clearing
// the script and reading what was sent. Reading a request that was never recorded is a test failure, never
// a crash of the test executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/test_server.h"

namespace kelvo::testing {

// The i-th recorded request. When there are not that many, the test fails and an empty request comes back.
inline RecordedRequest Request(const std::vector<RecordedRequest>& requests, size_t i) {
  if (i < requests.size()) return requests[i];
  ADD_FAILURE() << "request " << i << " asked for, but " << requests.size() << " recorded";
  return {};
}

// A fixture that owns a test server derives from this and says where the server is.
class ServerKit {
 public:
  virtual ~ServerKit() = default;

 protected:
  virtual TestServer& server() = 0;

  // Answers `method path` with `status` and `body` (no content type), after the routes already set.
  void Answer(const std::string& method, const std::string& path, int status, const std::string& body = "") {
    server().AddRoute(Route{.method = method, .path = path, .status = status, .body = body});
  }
  // Drops every route and every recorded request.
  void Reset() {
    server().SetRoutes({});
    server().ClearRequests();
  }
  // One line per recorded request: "METHOD /path[?query][ body]".
  std::vector<std::string> Sent() { return server().RequestLines(); }
  // The last recorded request; a failure and an empty request when there is none.
  RecordedRequest LastRequest() {
    auto all = server().Requests();
    if (all.empty()) {
      ADD_FAILURE() << "no request was recorded";
      return {};
    }
    return all.back();
  }
};

}  // namespace kelvo::testing
