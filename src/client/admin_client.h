#pragma once
// Every server operation the tool can request. Operations return the server's "error" text or a message of
// their own as the error. Implementations: KelvoClient (the real one) and test fakes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/git.h"
#include "records/repo_source.h"
#include "records/status.h"
#include "util/error.h"

namespace kelvo::client {

class AdminClient {
 public:
  virtual ~AdminClient() = default;

  // Server status.
  virtual Result<records::Status> Status() = 0;

  // Repositories and sources. Lists are nullopt when the server sent JSON null (or an unreadable body).
  // The by-name look-ups compare names exactly and return the first match in the server's order.
  virtual Result<std::optional<std::vector<records::RepoRecord>>> RepoList() = 0;
  virtual Result<records::RepoRecord> RepoGetByName(const std::string& repoName) = 0;
  virtual Result<records::RepoRecord> RepoCreate(const std::string& repoName, const std::string& desc,
                                                 records::RepoType repoType) = 0;
  virtual Result<void> RepoDelete(uint64_t repoId) = 0;
  virtual Result<void> RepoEdit(uint64_t repoId, const std::string& repoName, const std::string& desc) = 0;
  virtual Result<records::RepoRecord> RepoAppendSource(uint64_t repoId, const std::string& sourceName) = 0;
  virtual Result<void> RepoRemoveSource(uint64_t repoId, uint64_t sourceId) = 0;
  virtual Result<void> RepoReorderSources(uint64_t repoId, const std::vector<uint64_t>& sourceIds) = 0;
  virtual Result<std::optional<std::vector<records::SourceRecord>>> RepoSourceList(uint64_t repoId) = 0;
  virtual Result<records::SourceListResponse> SourceList() = 0;
  virtual Result<records::SourceRecord> SourceGetByName(const std::string& sourceName) = 0;
  virtual Result<records::SourceRecord> SourceCreate(const std::string& name, records::SourceType sourceType,
                                                     const std::string& pin) = 0;
  virtual Result<records::SourceRecord> SourceCreateBioc(const std::string& version) = 0;
  virtual Result<void> SourceRename(uint64_t sourceId, const std::string& name) = 0;
  virtual Result<void> SourceDelete(uint64_t sourceId) = 0;
  // Not bound by the client's overall limit; gives up one hour after it starts.
  virtual Result<void> SourceClear(uint64_t sourceId) = 0;
  virtual Result<std::optional<std::vector<records::MacroAudit>>> SourceTransactionList(uint64_t sourceId,
                                                                                        int64_t page,
                                                                                        int64_t limit) = 0;

  // Git builders and credentials (listing and deletion).
  virtual Result<records::GitBuilderListResponse> GitBuilderList() = 0;
  virtual Result<void> GitBuilderDelete(uint64_t id) = 0;
  virtual Result<records::GitCredentialListResponse> GitCredentialList() = 0;
  virtual Result<void> GitCredentialDelete(uint64_t id) = 0;
};

}  // namespace kelvo::client
