// Git-builder and credential listing and deletion.
#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/git.h"
#include "util/strings.h"

namespace kelvo::client {

Result<records::GitBuilderListResponse> KelvoClient::GitBuilderList() {
  return Decoded<records::GitBuilderListResponse>(ExpectJson(Send(BodylessRequest("GET", LocalUrl("git-builders"))), 200));
}

Result<void> KelvoClient::GitBuilderDelete(uint64_t id) {
  auto url = LocalUrl(Sprintf("git-builder/%llu", (unsigned long long)id));
  return ExpectStatus(Send(BodylessRequest("DELETE", url)), 204);
}

Result<records::GitCredentialListResponse> KelvoClient::GitCredentialList() {
  return Decoded<records::GitCredentialListResponse>(
      ExpectJson(Send(BodylessRequest("GET", LocalUrl("git-credentials"))), 200));
}

Result<void> KelvoClient::GitCredentialDelete(uint64_t id) {
  auto url = LocalUrl(Sprintf("git-credentials/%llu", (unsigned long long)id));
  return ExpectStatus(Send(BodylessRequest("DELETE", url)), 204);
}

}  // namespace kelvo::client
