// Git builders, their runs and builds, and Git credentials.
#include <chrono>

#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/git.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {

// Creates, edits, runs, lists and deletes Git builders, reads their run records, sets the build
// directory and manages Git credentials. Payloads are written as JSON and sent to local URLs.
// Calls that return a record expect 200 and those without a result expect 204, except setting the
// build directory, which expects 200. A builder is addressed by source ID and name when it is
// edited, but by its own ID when it is run or deleted.
Result<records::GitBuilderCreateResponse> KelvoClient::GitBuilderCreate(
    uint64_t sourceId, const records::GitBuilderCreatePayload& payload) {
  auto req = JsonRequest("POST", LocalUrl(Sprintf("sources/%llu/git-builder", (unsigned long long)sourceId)),
                         records::ToJson(payload));
  // Cloning (and, when asked, the first builds) can outlast the 600-second client limit; an hour is the most
  // we wait.
  req.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // The deadline travels with the request, while the 600-second limit belongs to the usual
  // transport. Both lines are needed: on the usual transport the shorter limit would end the wait
  // before the hour is up.
  auto http = f_.transport->WithNoTimeout();
  return Decoded<records::GitBuilderCreateResponse>(ExpectJson(Send(*http, ForRecord(std::move(req))), 200));
}

Result<void> KelvoClient::GitBuilderEdit(uint64_t sourceId, const std::string& name,
                                         const std::string& gitUrl, const std::string& credentialName,
                                         const std::string& branch, const std::string& subDir,
                                         bool removeSubDir, bool removeCredential) {
  // The members are filled by position, five strings and then two flags, so a swapped pair would
  // still compile and send the wrong field.
  records::GitBuilderEditPayload payload{name,   gitUrl,       credentialName,  branch,
                                         subDir, removeSubDir, removeCredential};
  auto url = LocalUrl(Sprintf("sources/%llu/git-builder/edit", (unsigned long long)sourceId));
  return ExpectStatus(Send(ForRecord(JsonRequest("POST", url, records::ToJson(payload)))), 204);
}

Result<void> KelvoClient::GitBuilderDelete(uint64_t id) {
  auto url = LocalUrl(Sprintf("git-builder/%llu", (unsigned long long)id));
  return ExpectStatus(Send(ForRecord(BodylessRequest("DELETE", url))), 204);
}

Result<records::GitBuilderListResponse> KelvoClient::GitBuilderList() {
  return Decoded<records::GitBuilderListResponse>(
      ExpectJson(Send(BodylessRequest("GET", LocalUrl("git-builders"))), 200));
}

Result<records::GitBuilderCreateResponse> KelvoClient::GitBuilderRun(uint64_t id, bool rerun, bool test,
                                                                     bool wait, const std::string& tag,
                                                                     const std::string& testPath) {
  // The payload's order is not the parameters' order: wait is third among the parameters but last
  // here. Swapped flags would compile without complaint.
  records::GitBuilderRunPayload payload{tag, rerun, test, testPath, wait};
  // Running posts to the same path that GitBuilderDelete uses; only the HTTP method tells the two
  // apart.
  auto url = LocalUrl(Sprintf("git-builder/%llu", (unsigned long long)id));
  return Decoded<records::GitBuilderCreateResponse>(
      ExpectJson(Send(ForRecord(JsonRequest("POST", url, records::ToJson(payload)))), 200));
}

Result<std::vector<records::GitBuilderRunRecordWithVersion>> KelvoClient::GitBuilderRunRecords(
    const std::string& name, const std::string& sourceName, int64_t limit, int64_t page) {
  // Both names are escaped so that a character such as & cannot start another key: "a&b" is sent
  // as a%26b. The limit and page are sent as given, zero and negative values included.
  auto url = LocalUrl(Sprintf("git-package-builds?name=%s&source=%s&_limit=%lld&_page=%lld",
                              QueryEscape(name).c_str(), QueryEscape(sourceName).c_str(), (long long)limit,
                              (long long)page));
  // The builds are printed as a result, so an answer that cannot be read is reported, not shown as no builds.
  return ExpectStrict<std::vector<records::GitBuilderRunRecordWithVersion>>(Send(BodylessRequest("GET", url)),
                                                                            200);
}

Result<void> KelvoClient::GitBuilderSetBuildDir(const std::string& buildDir) {
  auto req =
      JsonRequest("POST", LocalUrl("config/git"), records::ToJson(records::GitBuilderCfgPayload{buildDir}));
  // The answer (a map of flags) is not used.
  auto answer = ExpectJson(Send(ForRecord(std::move(req))), 200);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

Result<records::GitCredentialCreateResponse> KelvoClient::GitCredentialCreate(
    const records::GitCredentialCreatePayload& payload) {
  // The credential's data travels in the request body, so none of it appears in the URL.
  return Decoded<records::GitCredentialCreateResponse>(ExpectJson(
      Send(ForRecord(JsonRequest("POST", LocalUrl("git-credentials"), records::ToJson(payload)))), 200));
}

Result<void> KelvoClient::GitCredentialDelete(uint64_t id) {
  auto url = LocalUrl(Sprintf("git-credentials/%llu", (unsigned long long)id));
  return ExpectStatus(Send(ForRecord(BodylessRequest("DELETE", url))), 204);
}

Result<records::GitCredentialListResponse> KelvoClient::GitCredentialList() {
  return Decoded<records::GitCredentialListResponse>(
      ExpectJson(Send(BodylessRequest("GET", LocalUrl("git-credentials"))), 200));
}

}  // namespace kelvo::client
