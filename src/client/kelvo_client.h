#pragma once
// KelvoClient: the AdminClient over HTTP, for the local Unix socket (scheme "http", host "unix") or a remote
// base address with an API token. Its operations are implemented one file per API area
// (kelvo_client_<area>.cc) on the shared helpers below.
#include <memory>
#include <string>
#include <string_view>

#include "client/admin_client.h"
#include "client/http.h"

namespace kelvo::client {

class KelvoClient : public AdminClient {
 public:
  struct Fields {
    std::string address;  // remote base address; empty for the local client
    std::string token;    // API token; empty for the local client
    std::string scheme;   // "http" for the local client
    std::string host;     // "unix" for the local client
    std::string boundary;  // fixed multipart boundary; empty: a random one per upload
    std::string version;
    std::shared_ptr<HttpClient> transport;
  };
  explicit KelvoClient(Fields f) : f_(std::move(f)) {}

  // `address` when set, otherwise scheme "://" host.
  std::string GetAddress() const;

  Result<records::Status> Status() override;

  // kelvo_client_repos.cc
  Result<std::optional<std::vector<records::RepoRecord>>> RepoList() override;
  Result<records::RepoRecord> RepoGetByName(const std::string& repoName) override;
  Result<records::RepoRecord> RepoCreate(const std::string& repoName, const std::string& desc,
                                         records::RepoType repoType) override;
  Result<void> RepoDelete(uint64_t repoId) override;
  Result<void> RepoEdit(uint64_t repoId, const std::string& repoName, const std::string& desc) override;
  Result<records::RepoRecord> RepoAppendSource(uint64_t repoId, const std::string& sourceName) override;
  Result<void> RepoRemoveSource(uint64_t repoId, uint64_t sourceId) override;
  Result<void> RepoReorderSources(uint64_t repoId, const std::vector<uint64_t>& sourceIds) override;
  Result<std::optional<std::vector<records::SourceRecord>>> RepoSourceList(uint64_t repoId) override;
  Result<records::SourceListResponse> SourceList() override;
  Result<records::SourceRecord> SourceGetByName(const std::string& sourceName) override;
  Result<records::SourceRecord> SourceCreate(const std::string& name, records::SourceType sourceType,
                                             const std::string& pin) override;
  Result<records::SourceRecord> SourceCreateBioc(const std::string& version) override;
  Result<void> SourceRename(uint64_t sourceId, const std::string& name) override;
  Result<void> SourceDelete(uint64_t sourceId) override;
  Result<void> SourceClear(uint64_t sourceId) override;
  Result<std::optional<std::vector<records::MacroAudit>>> SourceTransactionList(uint64_t sourceId, int64_t page,
                                                                                int64_t limit) override;

  // kelvo_client_git.cc
  Result<records::GitBuilderListResponse> GitBuilderList() override;
  Result<void> GitBuilderDelete(uint64_t id) override;
  Result<records::GitCredentialListResponse> GitCredentialList() override;
  Result<void> GitCredentialDelete(uint64_t id) override;

 protected:
  // scheme://host/__api__/<path> (path may carry a query string).
  std::string LocalUrl(std::string_view path) const;
  // GetAddress()/__api__/<path>.
  std::string AddressUrl(std::string_view path) const;
  // Sends; a transport failure comes back through wrapClientError.
  Result<HttpResponse> Send(HttpClient& http, HttpRequest req) const;
  Result<HttpResponse> Send(HttpRequest req) const { return Send(*f_.transport, std::move(req)); }
  // The common handling of a JSON answer: the status must be `expected`; the body is read leniently (invalid
  // UTF-8 replaced, not refused), and a body that is not JSON is not an error and gives a null value.
  Result<nlohmann::json> ExpectJson(const Result<HttpResponse>& resp, int expected) const;
  // The common handling of an answer without a body: a status error also passes through wrapClientError.
  Result<void> ExpectStatus(const Result<HttpResponse>& resp, int expected) const;

  Fields f_;
};

// Error mapping shared by every operation.
Result<void> assertStatusCode(int expected, const HttpResponse& resp);
Error wrapClientError(Error err);

}  // namespace kelvo::client
