// Checkpoints, binary builds and the job launcher.
#include <optional>

#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/build.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {

// Reads checkpoints and the packages they added, fetches build settings, requests binary builds,
// and reads launcher failures and job logs, all over local URLs. Each call forms a request, sends
// it and turns a 200 answer into a result, or passes the error on. Checkpoint and build answers go
// through the strict reader, settings and queue failures through the JSON one. The build call uses
// a transport without a timeout, and the log download streams its body into the caller's sink
// instead of returning it.
Result<std::vector<records::CheckpointRecord>> KelvoClient::Checkpoints() {
  return ExpectStrict<std::vector<records::CheckpointRecord>>(
      Send(BodylessRequest("GET", LocalUrl("snapshots"))), 200);
}

Result<records::CheckpointBuildResult> KelvoClient::CheckpointPackages(
    const std::string& checkpointId, const std::string& rVersion, const std::vector<std::string>& pkgFilter,
    const std::vector<std::string>& dependsOn) {
  // The identifiers of "all" come from the server's checkpoint list.
  if (auto ok = UsableSegment("checkpoint ID", checkpointId); !ok) return std::unexpected(ok.error());
  std::vector<std::pair<std::string, std::string>> values;
  if (!rVersion.empty()) values.emplace_back("r_version", rVersion);
  // A list repeats its key: a filter of {"a", "b"} gives package=a and package=b. An empty list
  // adds no key, just as an empty rVersion adds none.
  for (const auto& p : pkgFilter) values.emplace_back("package", p);
  for (const auto& d : dependsOn) values.emplace_back("depends_on", d);
  auto url = LocalUrl("snapshots/" + PathEscape(checkpointId) + "/packages-added?" + EncodeQuery(values));
  return ExpectStrict<records::CheckpointBuildResult>(Send(BodylessRequest("GET", url)), 200);
}

Result<std::string> KelvoClient::BuildSettings(const std::string& builderName,
                                               const std::string& buildImage) {
  std::vector<std::pair<std::string, std::string>> values;
  if (!buildImage.empty()) values.emplace_back("build_image", buildImage);
  if (!builderName.empty()) values.emplace_back("builder_name", builderName);
  auto settings = Decoded<records::BuildSettingsResult>(ExpectJson(
      Send(ForRecord(BodylessRequest("GET", LocalUrl("build/settings?" + EncodeQuery(values))))), 200));
  if (!settings) return std::unexpected(settings.error());
  return settings->RVersion;
}

Result<std::optional<std::vector<records::BuildResult>>> KelvoClient::RepoBuildBinaries(
    const records::PackageBuildPayload& payload) {
  auto http = f_.transport->WithNoTimeout();
  auto resp = Send(*http, JsonRequest("POST", LocalUrl("build"), records::ToJson(payload)));
  if (!resp) return std::unexpected(resp.error());
  // A 404 has two readings: with a body it is a failed build and the text is passed on, without
  // one the endpoint itself is missing. This must come before the read below, which accepts only
  // 200.
  if (resp->status == 404) {
    if (!resp->body.empty()) return Fail("Build failed, full response: " + resp->body);
    return Fail("Build endpoint not found, please ensure that binary builds are enabled on this system");
  }
  return ExpectStrict<std::optional<std::vector<records::BuildResult>>>(resp, 200);
}

Result<records::LauncherQueueFailureResult> KelvoClient::LauncherGetQueueFailure(uint64_t macroId) {
  auto url = LocalUrl(Sprintf("launcher/%llu/failure", (unsigned long long)macroId));
  return Decoded<records::LauncherQueueFailureResult>(
      ExpectJson(Send(ForRecord(BodylessRequest("GET", url))), 200));
}

Result<void> KelvoClient::LauncherDownloadJobLog(uint64_t macroId, const LogSink& sink) {
  auto req = ForRecord(
      BodylessRequest("GET", LocalUrl(Sprintf("launcher/%llu/logs/download", (unsigned long long)macroId))));
  bool opened = false;
  std::optional<Error> sink_error;
  auto open = [&] {
    opened = true;
    if (auto r = sink.open(); !r) sink_error = r.error();
  };
  // The destination opens as soon as the status shows a log is coming, so a failure to open it stops the
  // transfer before any of the log is read.
  req.sink_if = [&](int status) {
    // With any other status the sink stays unopened, so an error answer does not end up in the
    // log's destination.
    if (status != 200) return false;
    open();
    return true;
  };
  req.body_sink = [&](std::string_view piece) {
    // The status callback returns true even when opening failed; the transfer is then refused
    // here, at the first piece.
    if (sink_error) return false;
    if (auto r = sink.write(piece); !r) {
      sink_error = r.error();
      return false;
    }
    return true;
  };
  auto resp = Send(std::move(req));
  // The sink's error goes first: refusing a piece can make the transport report a failure too, and
  // that one would hide the cause.
  if (sink_error) return std::unexpected(*sink_error);
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  if (!opened) {  // an empty log the transport had no piece of
    open();
    if (sink_error) return std::unexpected(*sink_error);
  }
  return {};
}

}  // namespace kelvo::client
