// Synchronisation, requirement and package-content operations. Each keeps its own rule for an answer it
// cannot read: the start requests and the Bioconductor versions report it, the listings show it as empty.
#include <new>
#include <nlohmann/json.hpp>

#include "client/http_internal.h"
#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/codec.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// Starts synchronisations and reads their status, and fetches Bioconductor versions, system
// requirements, package lists and the ashes of a package. The start calls share StartSync, which
// checks the status, decodes strictly and can cap the number of results. A package list passes
// through three steps: a URL builder, a body check for either a source or a repository, and a
// decoder for full packages or for listings. Both forms of a list use the same URL builder, so
// they ask the server for the same rows.
std::string Decimal(int64_t v) {
  return std::to_string(v);
}

// "name" or "name_like" with "exact_first", then the paging keys.
void PackageQuery(Query& q, const std::string& name, const std::string& nameLike, int64_t page,
                  int64_t limit) {
  // An exact name wins over a partial one: with name "abc" and nameLike "ab" only name=abc is
  // sent. The exact_first key goes only with a partial name, and with neither the list is not
  // filtered by name.
  if (!name.empty()) {
    q.emplace_back("name", name);
  } else if (!nameLike.empty()) {
    q.emplace_back("name_like", nameLike);
    q.emplace_back("exact_first", "true");
  }
  // Zero or a negative number means not set, and the key is left out.
  if (page > 0) q.emplace_back("_page", Decimal(page));
  if (limit > 0) q.emplace_back("_limit", Decimal(limit));
}

}  // namespace

namespace {
// Takes the sent request's result as it is, so a transport failure passes straight through. The op
// text serves only to name the calling method in the error about too many results.
Result<std::vector<records::SyncStartResult>> StartSync(const Result<HttpResponse>& resp, const char* op,
                                                        bool single) {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  auto results = DecodedStrict<std::vector<records::SyncStartResult>>(resp->body);
  if (!results) return std::unexpected(results.error());
  // With single set, two results are an error, while one or none is accepted. Without it any
  // number passes.
  if (single && results->size() > 1)
    return Fail(Sprintf("method %s returned %zu progress results; 1 value expected", op, results->size()));
  return results;
}
}  // namespace

Result<std::vector<records::SyncStartResult>> KelvoClient::SourceSync(const std::string& pin) {
  // The second member is the source name, which stays empty here; only SourceSyncBioc fills it.
  auto req = JsonRequest("POST", LocalUrl("sync"), records::ToJson(records::SyncPayload{pin, ""}));
  return StartSync(Send(ForRecord(std::move(req))), "SourceSync", true);
}

Result<std::vector<records::SyncStartResult>> KelvoClient::SourceSyncPyPI(const std::string& pin) {
  auto req = JsonRequest("POST", LocalUrl("sync-pypi"), records::ToJson(records::SyncPayload{pin, ""}));
  return StartSync(Send(ForRecord(std::move(req))), "SourceSyncPyPI", true);
}

Result<std::vector<records::SyncStartResult>> KelvoClient::SourceSyncBioc(const std::string& sourceName,
                                                                          const std::string& pin) {
  auto req =
      JsonRequest("POST", LocalUrl("sync-bioc"), records::ToJson(records::SyncPayload{pin, sourceName}));
  // Passing false lifts the limit of one result, so a Bioconductor sync may answer with several.
  return StartSync(Send(ForRecord(std::move(req))), "SourceSyncBioc", false);
}

Result<std::vector<records::SyncStatsRecord>> KelvoClient::SourceSyncStatus(const std::string& guid) {
  // The GUID becomes a path segment, so it is checked before any request is made and escaped when
  // the URL is built.
  if (auto ok = UsableSegment("sync GUID", guid); !ok) return std::unexpected(ok.error());
  auto resp = Send(ForRecord(BodylessRequest("GET", LocalUrl("sync/list/" + PathEscape(guid)))));
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  // The transport reads whole answers, so a missing body arrives as an empty one. It is an error rather than
  // no records: no records would end the watch as if the sync had finished.
  if (resp->body.empty()) return Fail("error: expected response body but response body was nil");
  // Decoded strictly for the same reason as the empty body: an unreadable answer must not look
  // like a finished sync.
  return DecodedStrict<std::vector<records::SyncStatsRecord>>(resp->body);
}

Result<std::vector<records::BioconductorVersion>> KelvoClient::BiocVersions() {
  return ExpectStrict<std::vector<records::BioconductorVersion>>(
      Send(BodylessRequest("GET", LocalUrl("bioc/versions"))), 200);
}

namespace {
// Takes the JSON result with its error still inside, so both callers can pass their answer on
// directly. The list is moved out of the wrapper record, which is then dropped.
Result<std::vector<records::RepoSystemReqs>> Requirements(const Result<nlohmann::json>& j) {
  auto out = Decoded<records::RepoSystemReqsResult>(j);
  if (!out) return std::unexpected(out.error());
  return std::move(out->Requirements);
}
}  // namespace

Result<std::vector<records::RepoSystemReqs>> KelvoClient::RepoSysreqs(uint64_t repoId,
                                                                      const std::vector<std::string>& names,
                                                                      const std::string& distribution,
                                                                      const std::string& release,
                                                                      const std::string& biocVersion) {
  // The distribution and release are sent even when empty, the Bioconductor version only when it
  // is set. Each name repeats the key: {"x", "y"} gives pkgname=x and pkgname=y.
  Query q{{"distribution", distribution}, {"release", release}};
  if (!biocVersion.empty()) q.emplace_back("bioc_version", biocVersion);
  for (const auto& n : names) q.emplace_back("pkgname", n);
  auto url = LocalUrl(Sprintf("repos/%llu/sysreqs?", (unsigned long long)repoId) + EncodeQuery(std::move(q)));
  return Requirements(ExpectJson(Send(BodylessRequest("GET", url)), 200));
}

Result<std::vector<records::RepoSystemReqs>> KelvoClient::RepoSysreqsAll(uint64_t repoId,
                                                                         const std::string& distribution,
                                                                         const std::string& release,
                                                                         const std::string& biocVersion) {
  // The all key takes the place of the package names that RepoSysreqs sends; the path and the
  // decoding are the same.
  Query q{{"distribution", distribution}, {"release", release}, {"all", "true"}};
  if (!biocVersion.empty()) q.emplace_back("bioc_version", biocVersion);
  auto url = LocalUrl(Sprintf("repos/%llu/sysreqs?", (unsigned long long)repoId) + EncodeQuery(std::move(q)));
  return Requirements(ExpectJson(Send(BodylessRequest("GET", url)), 200));
}

namespace {

// The answer body of a source's package list, after the status check.
Result<std::string> SourcePackagesBody(Result<HttpResponse> resp) {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  return std::move(resp->body);
}

// The answer body of a repository's package list: a 400 with code 23 gets advice; no body is an error.
Result<std::string> RepoPackagesBody(Result<HttpResponse> resp) {
  if (!resp) return std::unexpected(resp.error());
  // This has to come before the general status check, which would turn the 400 into a plain status
  // error without the advice. A 400 with an empty body has no code to read and goes on to that
  // check.
  if (resp->status == 400 && !resp->body.empty()) {
    auto j = ParseBody(resp->body);
    if (!j) return std::unexpected(j.error());
    // Only an object has keys to look up. For other JSON the pointer stays null and the 400 is
    // reported by the status check below.
    const auto* code = j->is_object() ? json::Find(*j, "code") : nullptr;
    // The type is tested before the value is read, so a code sent as the text "23" does not match
    // and is handled as an ordinary 400.
    if (code && code->is_number_integer() && code->get<int64_t>() == 23) {
      std::string message;
      (void)json::Get(*j, "error", message);
      // The advice is given whether or not an error text could be read, which is why the result of
      // reading it is ignored.
      return Fail(message + " To list packages for a repo, you must first subscribe to a source");
    }
  }
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  // An empty body stops here for repositories, whereas SourcePackagesBody passes an empty one on
  // to the decoder.
  if (resp->body.empty()) return Fail("bad response from server");
  return std::move(resp->body);
}

// Decodes straight from the body's text and accepts the output of either body check, error
// included. Running out of memory on a large list becomes an ordinary error result, not an
// exception in the caller.
Result<std::vector<records::PackageListing>> Listing(Result<std::string> body) {
  if (!body) return std::unexpected(body.error());
  try {
    return records::DecodePackageListing(*body);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
}

}  // namespace

std::string KelvoClient::SourcePackagesUrl(uint64_t sourceId, const std::string& name,
                                           const std::string& nameLike, int64_t page, int64_t limit) const {
  Query q;
  // The filter and paging rules are shared with RepoPackagesUrl, so a change to them affects both
  // kinds of list.
  PackageQuery(q, name, nameLike, page, limit);
  return LocalUrl(Sprintf("sources/%llu/packages?", (unsigned long long)sourceId) +
                  EncodeQuery(std::move(q)));
}

std::string KelvoClient::RepoPackagesUrl(uint64_t repoId, const std::string& name,
                                         const std::string& nameLike, const std::string& biocVersion,
                                         int64_t page, int64_t limit) const {
  Query q;
  PackageQuery(q, name, nameLike, page, limit);
  // Left out when empty, so that no blank version is sent as a filter.
  if (!biocVersion.empty()) q.emplace_back("bioc_version", biocVersion);
  return LocalUrl(Sprintf("repos/%llu/packages?", (unsigned long long)repoId) + EncodeQuery(std::move(q)));
}

Result<std::vector<records::Package>> KelvoClient::SourcePackageList(uint64_t sourceId,
                                                                     const std::string& name,
                                                                     const std::string& nameLike,
                                                                     int64_t page, int64_t limit) {
  auto body = SourcePackagesBody(
      Send(BodylessRequest("GET", SourcePackagesUrl(sourceId, name, nameLike, page, limit))));
  if (!body) return std::unexpected(body.error());
  // Read leniently: a body that is not a package list is shown as an empty list, while transport
  // and status failures have already been returned above.
  return Decoded<std::vector<records::Package>>(LenientJson(*body));
}

Result<std::vector<records::PackageListing>> KelvoClient::SourcePackageListing(uint64_t sourceId,
                                                                               const std::string& name,
                                                                               const std::string& nameLike,
                                                                               int64_t page, int64_t limit) {
  return Listing(SourcePackagesBody(
      Send(BodylessRequest("GET", SourcePackagesUrl(sourceId, name, nameLike, page, limit)))));
}

Result<std::vector<records::Package>> KelvoClient::RepoPackageList(uint64_t repoId, const std::string& name,
                                                                   const std::string& nameLike,
                                                                   const std::string& biocVersion,
                                                                   int64_t page, int64_t limit) {
  auto url = RepoPackagesUrl(repoId, name, nameLike, biocVersion, page, limit);
  // The repository check is used here, so a repository without a subscribed source gives the
  // advice and not an empty list.
  auto body = RepoPackagesBody(Send(BodylessRequest("GET", url)));
  if (!body) return std::unexpected(body.error());
  return Decoded<std::vector<records::Package>>(LenientJson(*body));
}

Result<std::vector<records::PackageListing>> KelvoClient::RepoPackageListing(uint64_t repoId,
                                                                             const std::string& name,
                                                                             const std::string& nameLike,
                                                                             const std::string& biocVersion,
                                                                             int64_t page, int64_t limit) {
  auto url = RepoPackagesUrl(repoId, name, nameLike, biocVersion, page, limit);
  return Listing(RepoPackagesBody(Send(BodylessRequest("GET", url))));
}

Result<std::map<std::string, std::vector<std::string>>> KelvoClient::RepoAllBinaryASHes(
    uint64_t repoId, const std::string& pkgName) {
  // Escaped, so that a name cannot reach another path or add a query.
  if (auto ok = UsableSegment("package name", pkgName); !ok) return std::unexpected(ok.error());
  // After escaping, a question mark in the name is sent as %3F and stays part of the last path
  // segment.
  auto url = LocalUrl(Sprintf("repos/%llu/ashes/", (unsigned long long)repoId) + PathEscape(pkgName));
  return Decoded<std::map<std::string, std::vector<std::string>>>(
      ExpectJson(Send(BodylessRequest("GET", url)), 200));
}

}  // namespace kelvo::client
