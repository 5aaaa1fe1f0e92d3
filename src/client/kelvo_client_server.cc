// Operating the server itself: reload, offline and online, eviction, cluster nodes and modes, debug-log
// regions. The paths are local ones: only the local client reaches them.
#include <nlohmann/json.hpp>

#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/codec.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {
namespace {

using records::ClusterNodeRecord;
using records::ModeRequestResult;

// The operations without a body still announce JSON, as every POST of this family does.
HttpRequest EmptyPost(std::string url) {
  HttpRequest req = ForRecord(BodylessRequest("POST", std::move(url)));
  req.headers.push_back({"Content-Type", "application/json"});
  return req;
}

}  // namespace

Result<void> KelvoClient::Hup() {
  return ExpectStatus(Send(EmptyPost(LocalUrl("hup"))), 204);
}

Result<void> KelvoClient::Offline(int timeout) {
  // A refusal is the server's text as it is; only a failure to connect becomes advice.
  auto resp = Send(EmptyPost(LocalUrl(Sprintf("offline?timeout=%d", timeout))));
  if (!resp) return std::unexpected(resp.error());
  return assertStatusCode(204, *resp);
}

Result<void> KelvoClient::Online() {
  auto resp = Send(EmptyPost(LocalUrl("online")));
  if (!resp) return std::unexpected(resp.error());
  return assertStatusCode(204, *resp);
}

Result<void> KelvoClient::Evict(const std::string& evictionType) {
  return ExpectStatus(Send(EmptyPost(LocalUrl("evict?type=" + QueryEscape(evictionType)))), 204);
}

Result<std::optional<std::vector<ClusterNodeRecord>>> KelvoClient::ClusterNodes() {
  // The nodes are printed and sorted from this list; a list that is not one would print as an empty cluster.
  return ExpectStrict<std::optional<std::vector<ClusterNodeRecord>>>(
      Send(BodylessRequest("GET", LocalUrl("nodes"))), 200,
      {.what = "node list", .empty = "the answer is empty"});
}

namespace {

Result<ModeRequestResult> ModeAnswer(const Result<HttpResponse>& resp) {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  if (resp->body.empty()) return ModeRequestResult{};
  return DecodedStrict<ModeRequestResult>(resp->body);
}

}  // namespace

Result<ModeRequestResult> KelvoClient::ClusterOffline(int timeout, const std::vector<std::string>& nodes) {
  auto req =
      JsonRequest("POST", LocalUrl("offline-cluster"), records::ToJson(records::ModeRequest{timeout, nodes}));
  return ModeAnswer(Send(ForRecord(std::move(req))));
}

Result<ModeRequestResult> KelvoClient::ClusterOnline(int timeout, const std::vector<std::string>& nodes) {
  auto req =
      JsonRequest("POST", LocalUrl("online-cluster"), records::ToJson(records::ModeRequest{timeout, nodes}));
  return ModeAnswer(Send(ForRecord(std::move(req))));
}

Result<std::map<std::string, bool>> KelvoClient::DebugActivate(const std::string& action,
                                                               const std::vector<std::string>& regions) {
  if (action == "activate" || action == "deactivate") {
    if (regions.empty())
      return Fail("activate and deactivate commands require at least one region name to operate on");
  } else if (action != "show") {
    return Fail(Sprintf("incorrect subcommand (\"%s\") - must be \"activate\", \"deactivate\", or \"show\"",
                        action.c_str()));
  }
  records::LogCfgPayload payload{action, {}};
  if (!regions.empty()) payload.Regions = regions;
  auto resp = Send(ForRecord(JsonRequest("POST", LocalUrl("config/debug/logger"), records::ToJson(payload))));
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  // An answer that cannot be read reports no regions rather than failing, nor some of them.
  auto j = LenientJson(resp->body);
  if (!j) return std::unexpected(j.error());
  std::map<std::string, bool> state;
  if (!records::FromJson(*j, state)) state.clear();
  return state;
}

}  // namespace kelvo::client
