// Git-builder and credential listing and deletion.
#include <nlohmann/json.hpp>

#include "client/kelvo_client.h"
#include "util/strings.h"

namespace kelvo::client {

Result<records::GitBuilderListResponse> KelvoClient::GitBuilderList() {
  HttpRequest req;
  req.url = LocalUrl("git-builders");
  auto j = ExpectJson(Send(std::move(req)), 200);
  if (!j) return std::unexpected(j.error());
  records::GitBuilderListResponse out;
  (void)records::FromJson(*j, out);  // an undecodable body gives what could be read
  return out;
}

Result<void> KelvoClient::GitBuilderDelete(uint64_t id) {
  HttpRequest req;
  req.method = "DELETE";
  req.url = LocalUrl(Sprintf("git-builder/%llu", (unsigned long long)id));
  return ExpectStatus(Send(std::move(req)), 204);
}

Result<records::GitCredentialListResponse> KelvoClient::GitCredentialList() {
  HttpRequest req;
  req.url = LocalUrl("git-credentials");
  auto j = ExpectJson(Send(std::move(req)), 200);
  if (!j) return std::unexpected(j.error());
  records::GitCredentialListResponse out;
  (void)records::FromJson(*j, out);
  return out;
}

Result<void> KelvoClient::GitCredentialDelete(uint64_t id) {
  HttpRequest req;
  req.method = "DELETE";
  req.url = LocalUrl(Sprintf("git-credentials/%llu", (unsigned long long)id));
  return ExpectStatus(Send(std::move(req)), 204);
}

}  // namespace kelvo::client
