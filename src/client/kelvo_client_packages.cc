// Package uploads (to the address, so also remote), removal and archiving (local paths).
#include <memory>

#include "client/kelvo_client.h"
#include "client/packages.h"
#include "client/requests.h"
#include "records/codec.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {

using records::BinaryInstallResult;

// Uploads package files to a source as a multipart form, and deletes or archives packages by name.
// PackageInstall and BinaryInstall both go through packageInstall, which checks the files, lets
// the transport pull the body piece by piece and then judges the outcome; a null binary selects
// the plain upload. Uploads go to the configured address and set their own headers, while removal
// and archiving use local URLs and refuse an unusable name before anything is sent.
Result<HttpResponse> KelvoClient::packageInstall(int expected, uint64_t sourceId, const UploadRequest& upload,
                                                 const BinaryUploadRequest* binary) {
  // The check comes before the request is built, so a failure here means nothing was sent. Its
  // result is moved into the body below and must not be used after that.
  auto checked = validatePackages(upload.files, binary ? binary->distro : "");
  if (!checked) return std::unexpected(checked.error());
  // The same boundary must reach both the body and the Content-Type header, or the server cannot
  // find where the parts begin.
  std::string boundary = f_.boundary.empty() ? RandomBoundary() : f_.boundary;
  std::vector<std::pair<std::string, std::string>> fields{{"overwrite", upload.overwrite ? "true" : "false"}};
  if (binary) {
    fields.emplace_back("distro", binary->distro);
    // A snapshot is sent only together with a repo; given alone, it is left out of the form.
    if (!binary->repo.empty()) {
      fields.emplace_back("repo", binary->repo);
      if (!binary->snapshot.empty()) fields.emplace_back("snapshot", binary->snapshot);
    }
    if (!binary->specialPath.empty()) fields.emplace_back("special_path", binary->specialPath);
  }
  // Ownership is shared with the read callback. The request is moved into the transport, yet the
  // body must still be there afterwards to be asked about its failure and completeness.
  auto body =
      std::make_shared<MultipartBody>(boundary, std::move(*checked), std::move(fields), upload.observe);

  HttpRequest req;
  req.method = "POST";
  req.url = AddressUrl(Sprintf("sources/%llu/%s", static_cast<unsigned long long>(sourceId),
                               binary ? "binaries" : "packages"));
  req.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  req.headers.push_back({"Boundary", boundary});
  if (!f_.token.empty()) req.headers.push_back({"Authorization", "Bearer " + f_.token});
  req.body_source = [body](char* buf, size_t len) { return body->Read(buf, len); };
  if (f_.transport->NeedsBodyLength()) req.body_length = body->Length();

  auto resp = f_.transport->Do(std::move(req));
  // The body's own failure is the cause of whatever the transport then reports.
  if (body->Failure()) return std::unexpected(*body->Failure());
  if (!resp) return std::unexpected(wrapClientError(resp.error()));
  if (auto ok = assertStatusCode(expected, *resp); !ok) return std::unexpected(wrapClientError(ok.error()));
  // A success before the whole body was taken cannot stand for the files that were not sent.
  if (!body->Complete()) return Fail("the server answered before the upload was complete");
  return resp;
}

Result<std::vector<std::string>> KelvoClient::PackageInstall(uint64_t sourceId, const UploadRequest& upload) {
  auto resp = packageInstall(204, sourceId, upload, nullptr);
  if (!resp) return std::unexpected(resp.error());
  // A 204 carries no list, so the caller's own file names are returned once the whole upload has
  // succeeded.
  return upload.files;
}

Result<std::vector<BinaryInstallResult>> KelvoClient::BinaryInstall(uint64_t sourceId,
                                                                    const BinaryUploadRequest& upload) {
  auto resp = packageInstall(200, sourceId, upload.upload, &upload);
  if (!resp) return std::unexpected(resp.error());
  // An answer that is not a list of results is no error: the list stays empty.
  return Decoded<std::vector<BinaryInstallResult>>(LenientJson(resp->body));
}

Result<void> KelvoClient::PackageDelete(uint64_t sourceId, const std::string& name, const std::string& scope,
                                        const std::string& version, const std::string& comment) {
  if (auto ok = UsableSegment("package name", name); !ok) return ok;
  json::Value payload;
  payload["scope"] = scope;
  payload["version"] = version;
  payload["comment"] = comment;
  HttpRequest req = BodylessRequest(
      "DELETE", LocalUrl(Sprintf("sources/%llu/packages/", static_cast<unsigned long long>(sourceId)) +
                         QueryEscape(name)));
  // This DELETE carries a JSON body: the path names only the package, while scope, version and
  // comment go here, even when they are empty.
  req.body = json::Encode(payload, 0);
  return ExpectStatus(Send(ForRecord(std::move(req))), 204);
}

Result<void> KelvoClient::PackageArchive(uint64_t sourceId, const std::string& name) {
  if (auto ok = UsableSegment("package name", name); !ok) return ok;
  HttpRequest req = BodylessRequest(
      "POST", LocalUrl(Sprintf("sources/%llu/packages/", static_cast<unsigned long long>(sourceId)) +
                       QueryEscape(name) + "/archive"));
  req.headers.push_back({"Content-Type", "application/json"});
  return ExpectStatus(Send(ForRecord(std::move(req))), 204);
}

}  // namespace kelvo::client
