#pragma once
// KelvoClient: every server operation the tool can request, over HTTP, for the local Unix socket (scheme
// "http", host "unix") or a remote base address with an API token. Operations return the server's "error"
// text or a message of their own as the error. They are implemented one file per API area
// (kelvo_client_<area>.cc) on the shared request helpers below.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "client/packages.h"
#include "records/build.h"
#include "records/curated.h"
#include "records/git.h"
#include "records/package.h"
#include "records/pin.h"
#include "records/repo_source.h"
#include "records/server.h"
#include "records/status.h"
#include "records/sync.h"
#include "records/token.h"
#include "records/version.h"
#include "util/error.h"

namespace kelvo::client {

class KelvoClient {
 public:
  struct Fields {
    std::string address;   // remote base address; empty for the local client
    std::string token;     // API token; empty for the local client
    std::string scheme;    // "http" for the local client
    std::string host;      // "unix" for the local client
    std::string boundary;  // fixed multipart boundary; empty: a random one per upload
    std::string version;
    std::shared_ptr<HttpClient> transport;
  };
  explicit KelvoClient(Fields f) : f_(std::move(f)) {}

  // `address` when set, otherwise scheme "://" host.
  std::string GetAddress() const;

  Result<records::Status> Status();

  // kelvo_client_repos.cc. Lists are nullopt when the server sent JSON null (or an unreadable body). The
  // by-name look-ups compare names exactly and return the first match in the server's order.
  Result<std::optional<std::vector<records::RepoRecord>>> RepoList();
  Result<records::RepoRecord> RepoGetByName(const std::string& repoName);
  Result<records::RepoRecord> RepoCreate(const std::string& repoName, const std::string& desc,
                                         records::RepoType repoType);
  Result<void> RepoDelete(uint64_t repoId);
  Result<void> RepoEdit(uint64_t repoId, const std::string& repoName, const std::string& desc);
  Result<records::RepoRecord> RepoAppendSource(uint64_t repoId, const std::string& sourceName);
  Result<void> RepoRemoveSource(uint64_t repoId, uint64_t sourceId);
  Result<void> RepoReorderSources(uint64_t repoId, const std::vector<uint64_t>& sourceIds);
  Result<std::optional<std::vector<records::SourceRecord>>> RepoSourceList(uint64_t repoId);
  Result<records::SourceListResponse> SourceList();
  // The same list with only what a listing shows of each source (id, name, type): cheap for long lists.
  Result<std::optional<records::SourceListings>> SourceListings();
  Result<records::SourceRecord> SourceGetByName(const std::string& sourceName);
  // The source list read record by record while it arrives: `each` gets every record once it is whole (a
  // listing's name lives until the call returns) and returns false to stop, which ends the request early
  // without an error. Nothing is kept, so memory does not grow with the list. Rec is SourceRecord for whole
  // records or SourceListing for id, name and type.
  struct SourceScan {
    bool listed = false;   // the server sent a list, not null or something else (a stop counts as one)
    bool stopped = false;  // `each` returned false
    Result<void> decoded;  // the first member that did not decode, up to the stop; lenient callers ignore it
  };
  template <class Rec>
  Result<SourceScan> ScanSources(const std::function<bool(Rec&)>& each);
  Result<records::SourceRecord> SourceCreate(const std::string& name, records::SourceType sourceType,
                                             const std::string& pin);
  Result<records::SourceRecord> SourceCreateBioc(const std::string& version);
  Result<void> SourceRename(uint64_t sourceId, const std::string& name);
  Result<void> SourceDelete(uint64_t sourceId);
  // Not bound by the client's overall limit; gives up one hour after it starts.
  Result<void> SourceClear(uint64_t sourceId);
  Result<std::optional<std::vector<records::MacroAudit>>> SourceTransactionList(uint64_t sourceId,
                                                                                int64_t page, int64_t limit);

  // kelvo_client_git.cc
  // Not bound by the client's overall limit (the server clones and may run the first builds before it
  // answers); gives up one hour after it starts.
  Result<records::GitBuilderCreateResponse> GitBuilderCreate(uint64_t sourceId,
                                                             const records::GitBuilderCreatePayload& payload);
  // Texts left empty are not changed.
  Result<void> GitBuilderEdit(uint64_t sourceId, const std::string& name, const std::string& gitUrl,
                              const std::string& credentialName, const std::string& branch,
                              const std::string& subDir, bool removeSubDir, bool removeCredential);
  Result<void> GitBuilderDelete(uint64_t id);
  Result<records::GitBuilderListResponse> GitBuilderList();
  Result<records::GitBuilderCreateResponse> GitBuilderRun(uint64_t id, bool rerun, bool test, bool wait,
                                                          const std::string& tag,
                                                          const std::string& testPath);
  // One page of a builder's builds in the server's order. The names are escaped as query values, so they
  // cannot add or cut parameters. An answer that does not read as a list of builds is an error.
  Result<std::vector<records::GitBuilderRunRecordWithVersion>> GitBuilderRunRecords(
      const std::string& name, const std::string& sourceName, int64_t limit, int64_t page);
  Result<void> GitBuilderSetBuildDir(const std::string& buildDir);
  // The passphrase or password goes in the body as given and appears in no error text.
  Result<records::GitCredentialCreateResponse> GitCredentialCreate(
      const records::GitCredentialCreatePayload& payload);
  Result<void> GitCredentialDelete(uint64_t id);
  Result<records::GitCredentialListResponse> GitCredentialList();

  // kelvo_client_curated.cc: filling and updating curated-CRAN sources. A body that does not decode gives an
  // empty answer, not an error.
  Result<records::CuratedCranAddResponse> CuratedCranAdd(uint64_t sourceId,
                                                         const records::CuratedCranAddPayload& payload);
  Result<records::CuratedCranUpdateResponse> CuratedCranUpdate(
      uint64_t sourceId, const records::CuratedCranUpdatePayload& payload);
  // kelvo_client_build.cc: checkpoints, binary builds and the job launcher. Local only. A checkpoint
  // identifier is escaped as one path segment (plain identifiers pass unchanged). Answers that do not read
  // are errors for the checkpoints, their packages and the build results; nullopt when the server sent null.
  Result<std::vector<records::CheckpointRecord>> Checkpoints();
  Result<records::CheckpointBuildResult> CheckpointPackages(const std::string& checkpointId,
                                                            const std::string& rVersion,
                                                            const std::vector<std::string>& pkgFilter,
                                                            const std::vector<std::string>& dependsOn);
  // The R version the named builder settings (or the defaults) build with.
  Result<std::string> BuildSettings(const std::string& builderName, const std::string& buildImage);
  // Not bound by any time limit: a build takes as long as it takes.
  Result<std::optional<std::vector<records::BuildResult>>> RepoBuildBinaries(
      const records::PackageBuildPayload& payload);
  Result<records::LauncherQueueFailureResult> LauncherGetQueueFailure(uint64_t macroId);
  // Where a job's log goes as it arrives: `open` once the server has accepted the request, then `write`
  // with each piece. An error of either stops the transfer and is returned as it is.
  struct LogSink {
    std::function<Result<void>()> open;
    std::function<Result<void>(std::string_view piece)> write;
  };
  // Streams the log of the job of a transaction into `sink`; it is never held whole in memory. An error
  // before `open` was called means there is no log to show; after it, the log was cut short.
  Result<void> LauncherDownloadJobLog(uint64_t macroId, const LogSink& sink);
  // kelvo_client_packages.cc. The uploads check every file first (nothing is sent when one fails) and stream
  // them; they use the address, so they reach a remote server, with the token. PackageInstall returns the
  // files uploaded. When the body could not be completed (a file unreadable or changed), that failure is the
  // error and the server was left an unfinished body.
  Result<std::vector<std::string>> PackageInstall(uint64_t sourceId, const UploadRequest& upload);
  Result<std::vector<records::BinaryInstallResult>> BinaryInstall(uint64_t sourceId,
                                                                  const BinaryUploadRequest& upload);
  // Local only. The name is escaped as a query component in the path.
  Result<void> PackageDelete(uint64_t sourceId, const std::string& name, const std::string& scope,
                             const std::string& version, const std::string& comment);
  Result<void> PackageArchive(uint64_t sourceId, const std::string& name);
  // kelvo_client_sync.cc: synchronisations and package content. Local only. Queries have their keys in
  // ascending byte order. The start operations and BiocVersions report an answer that does not decode; the
  // listings read it as empty; SourceSyncStatus reports an undecodable answer and reads an unreadable one as
  // empty. SourceSync and SourceSyncPyPI refuse more than one result.
  Result<std::vector<records::SyncStartResult>> SourceSync(const std::string& pin);
  Result<std::vector<records::SyncStartResult>> SourceSyncPyPI(const std::string& pin);
  Result<std::vector<records::SyncStartResult>> SourceSyncBioc(const std::string& sourceName,
                                                               const std::string& pin);
  // Safe to call from several threads at once.
  Result<std::vector<records::SyncStatsRecord>> SourceSyncStatus(const std::string& guid);
  Result<std::vector<records::BioconductorVersion>> BiocVersions();
  Result<std::vector<records::RepoSystemReqs>> RepoSysreqs(uint64_t repoId,
                                                           const std::vector<std::string>& names,
                                                           const std::string& distribution,
                                                           const std::string& release,
                                                           const std::string& biocVersion);
  Result<std::vector<records::RepoSystemReqs>> RepoSysreqsAll(uint64_t repoId,
                                                              const std::string& distribution,
                                                              const std::string& release,
                                                              const std::string& biocVersion);
  Result<std::vector<records::Package>> SourcePackageList(uint64_t sourceId, const std::string& name,
                                                          const std::string& nameLike, int64_t page,
                                                          int64_t limit);
  // A 400 with the server's code 23 (no source subscribed) gets advice appended.
  Result<std::vector<records::Package>> RepoPackageList(uint64_t repoId, const std::string& name,
                                                        const std::string& nameLike,
                                                        const std::string& biocVersion, int64_t page,
                                                        int64_t limit);
  // The same two listings read straight into the members they show: for long lists, whose full records would
  // take many times the answer's size.
  Result<std::vector<records::PackageListing>> SourcePackageListing(uint64_t sourceId,
                                                                    const std::string& name,
                                                                    const std::string& nameLike, int64_t page,
                                                                    int64_t limit);
  Result<std::vector<records::PackageListing>> RepoPackageListing(uint64_t repoId, const std::string& name,
                                                                  const std::string& nameLike,
                                                                  const std::string& biocVersion,
                                                                  int64_t page, int64_t limit);
  // Binary ASH values of one package, by key. The name is escaped as one path segment.
  Result<std::map<std::string, std::vector<std::string>>> RepoAllBinaryASHes(uint64_t repoId,
                                                                             const std::string& pkgName);

  // kelvo_client_server.cc: operating the server itself. Local only.
  Result<void> Hup();
  Result<void> Offline(int timeout);  // seconds the server waits for its services to stop
  Result<void> Online();
  // The type is escaped as a query value, so it cannot add parameters.
  Result<void> Evict(const std::string& evictionType);
  // nullopt when the server sent JSON null. An answer that is not a list of nodes is an error.
  Result<std::optional<std::vector<records::ClusterNodeRecord>>> ClusterNodes();
  Result<records::ModeRequestResult> ClusterOffline(int timeout, const std::vector<std::string>& nodes);
  Result<records::ModeRequestResult> ClusterOnline(int timeout, const std::vector<std::string>& nodes);
  // `action` is "show", "activate" or "deactivate"; the last two need at least one region. Region names map
  // to whether the region is active.
  Result<std::map<std::string, bool>> DebugActivate(const std::string& action,
                                                    const std::vector<std::string>& regions);

  // kelvo_client_tokens.cc: API tokens and URL identifiers. Local only. An identifier placed in a path is
  // escaped as one path segment; the usual alphabet (letters, digits, "-_.~+=:@") passes unchanged.
  Result<records::TokenCreateResult> TokenCreate(const std::string& desc, int64_t expiryDuration,
                                                 const std::vector<std::string>& sources);
  // `identifier` is a token GUID or the token itself; a token never appears in the error text.
  Result<records::TokenRevokeResult> TokenRevoke(const std::string& identifier);
  // nullopt when the server sent null. An answer that does not decode (a malformed time) is an error.
  Result<std::optional<std::vector<records::TokenWithMetadata>>> TokensList(records::FilterSetting revoked,
                                                                            records::FilterSetting expired);
  // An answer that does not decode is an error.
  Result<records::CreateUrlResult> UrlCreate(const records::CreateUrlPayload& stps);
  // nullopt when the server sent null.
  Result<std::optional<records::SourceTxPins>> UrlDecode(const std::string& uri);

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

 private:
  // The source list, decoded while it arrives; the decoding problem (lenient callers ignore it) in `decoded`.
  template <class Rec>
  Result<std::optional<records::ListOf<Rec>>> FetchSources(Result<void>* decoded);
  // Requests the source list and feeds a success's body to `decoder` piece by piece, stopping when the
  // decoder has stopped; `any` tells whether a body came, `out_of_memory` whether decoding ran out of memory.
  template <class Decoder>
  Result<HttpResponse> StreamSources(Decoder& decoder, bool& any, bool& out_of_memory);
  // The streamed multipart upload of both kinds.
  // `binary` is null for source packages.
  Result<HttpResponse> packageInstall(int expected, uint64_t sourceId, const UploadRequest& upload,
                                      const BinaryUploadRequest* binary);
  std::string SourcePackagesUrl(uint64_t sourceId, const std::string& name, const std::string& nameLike,
                                int64_t page, int64_t limit) const;
  std::string RepoPackagesUrl(uint64_t repoId, const std::string& name, const std::string& nameLike,
                              const std::string& biocVersion, int64_t page, int64_t limit) const;
};

// A record found by name is acted on through its id, so an id that did not decode (a negative, fractional or
// quoted number leaves 0, which the server never assigns) stops the command before any request uses it.
// `decoded` is the decoding result of the answer the record came from, quoted in the error.
Result<void> UsableId(const char* kind, const std::string& name, uint64_t id, const Result<void>& decoded);

// A name that becomes one path segment may not be "." or "..": a server that resolves dot segments would act
// on the parent path (a delete of the whole source), and escaping does not help, since "%2E%2E" is ".." again
// once a server decodes the path. `kind` names the value in the error ("package name").
Result<void> UsableSegment(const char* kind, std::string_view value);

// Error mapping shared by every operation.
Result<void> assertStatusCode(int expected, const HttpResponse& resp);
Error wrapClientError(Error err);

}  // namespace kelvo::client
