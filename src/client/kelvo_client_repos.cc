// Repository, source and transaction-list operations.
#include <chrono>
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

using records::RepoRecord;
using records::SourceRecord;

// Sends repository, source and transaction requests and turns the answers into records. Lookups by
// name read the list and take the first match. Source lists have a path of their own:
// StreamSources feeds arriving pieces to a decoder, FetchSources collects the records, and
// ScanSources hands each one to a callback that can end the transfer early. These share two flags,
// one for data having arrived and one for memory running out, and the memory flag must be looked
// at before the transport's result.
json::Value RepoPayload(const std::string& name, const std::string& desc, records::RepoType type) {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["description"] = desc;
  v["type"] = records::ToJson(type);
  return v;
}

}  // namespace

Result<std::optional<std::vector<RepoRecord>>> KelvoClient::RepoList() {
  return Decoded<std::optional<std::vector<RepoRecord>>>(
      ExpectJson(Send(BodylessRequest("GET", LocalUrl("repos"))), 200));
}

Result<RepoRecord> KelvoClient::RepoGetByName(const std::string& repoName) {
  auto j = ExpectJson(Send(BodylessRequest("GET", LocalUrl("repos"))), 200);
  if (!j) return std::unexpected(j.error());
  // An answer that is not an array is treated like a list without a match and ends in the "Unable
  // to locate" error.
  if (j->is_array()) {
    for (const auto& element : *j) {
      RepoRecord r;
      // The outcome is kept, not checked at once. Elements are decoded one by one and the name is
      // compared first, so a broken record under another name does not spoil the search; for the
      // match, the outcome goes to UsableId together with the ID.
      auto decoded = records::FromJson(element, r);
      if (r.Name != repoName) continue;
      if (auto usable = UsableId("repo", repoName, r.Id, decoded); !usable)
        return std::unexpected(usable.error());
      return r;
    }
  }
  return Fail(Sprintf("Unable to locate repo '%s'.", repoName.c_str()));
}

Result<RepoRecord> KelvoClient::RepoCreate(const std::string& repoName, const std::string& desc,
                                           records::RepoType repoType) {
  auto req = JsonRequest("POST", LocalUrl("repos"), RepoPayload(repoName, desc, repoType));
  return Decoded<RepoRecord>(ExpectJson(Send(ForRecord(std::move(req))), 200));
}

Result<void> KelvoClient::RepoDelete(uint64_t repoId) {
  return ExpectStatus(
      Send(ForRecord(BodylessRequest("DELETE", LocalUrl(Sprintf("repos/%llu", (unsigned long long)repoId))))),
      204);
}

Result<void> KelvoClient::RepoEdit(uint64_t repoId, const std::string& repoName, const std::string& desc) {
  // The payload is shared with creation; its type is always the zero type.
  auto req = JsonRequest("POST", LocalUrl(Sprintf("repos/%llu/edit", (unsigned long long)repoId)),
                         RepoPayload(repoName, desc, records::RepoType{}));
  return ExpectStatus(Send(ForRecord(std::move(req))), 204);
}

Result<RepoRecord> KelvoClient::RepoAppendSource(uint64_t repoId, const std::string& sourceName) {
  json::Value body = json::Value::object();
  body["source"] = sourceName;
  auto req = JsonRequest("POST", LocalUrl(Sprintf("repos/%llu/append", (unsigned long long)repoId)), body);
  return Decoded<RepoRecord>(ExpectJson(Send(ForRecord(std::move(req))), 200));
}

Result<void> KelvoClient::RepoRemoveSource(uint64_t repoId, uint64_t sourceId) {
  // The source is addressed inside the repository, as in repos/3/sources/8, whereas SourceDelete
  // addresses sources/8 itself.
  auto url =
      LocalUrl(Sprintf("repos/%llu/sources/%llu", (unsigned long long)repoId, (unsigned long long)sourceId));
  return ExpectStatus(Send(ForRecord(BodylessRequest("DELETE", url))), 204);
}

Result<void> KelvoClient::RepoReorderSources(uint64_t repoId, const std::vector<uint64_t>& sourceIds) {
  // Made an array from the start, so that an empty list of IDs is sent as [] and not as null. The
  // IDs keep the caller's order, which is the order being asked for.
  json::Value ids = json::Value::array();
  for (auto id : sourceIds) ids.push_back(id);
  json::Value body = json::Value::object();
  body["source_ids"] = std::move(ids);
  auto req = JsonRequest("POST", LocalUrl(Sprintf("repos/%llu/reorder", (unsigned long long)repoId)), body);
  return ExpectStatus(Send(ForRecord(std::move(req))), 204);
}

Result<std::optional<std::vector<SourceRecord>>> KelvoClient::RepoSourceList(uint64_t repoId) {
  auto url = LocalUrl(Sprintf("repos/%llu/sources", (unsigned long long)repoId));
  return Decoded<std::optional<std::vector<SourceRecord>>>(
      ExpectJson(Send(BodylessRequest("GET", url)), 200));
}

// Runs the request for both readers of the source list. The body callback can answer only true or
// false, so what happened is left in the two flags, and the caller needs them to tell a refusal of
// its own from a transport failure.
template <class Decoder>
Result<HttpResponse> KelvoClient::StreamSources(Decoder& decoder, bool& any, bool& out_of_memory) {
  auto req = ForRecord(BodylessRequest("GET", AddressUrl("sources")));
  // Only a 200 body reaches the decoder; the text of an error answer is never taken for a list.
  req.sink_if = [](int status) { return status == 200; };
  req.body_sink = [&](std::string_view piece) {
    any = any || !piece.empty();
    // The exception is caught here so that it does not travel through the transport that calls
    // this function. Returning false ends the transfer, and the flag keeps the reason.
    try {
      decoder.Feed(piece);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      return false;
    }
    // Refusing the rest ends the request: the transport drops the connection instead of reading on.
    return !decoder.Stopped();
  };
  return Send(std::move(req));
}

// Collects the whole list. A decoding problem does not fail the call: what was read is returned,
// and the problem goes to decoded when the caller passes one. SourceList and SourceListings pass
// null.
template <class Rec>
Result<std::optional<records::ListOf<Rec>>> KelvoClient::FetchSources(Result<void>* decoded) {
  // The list can be large: it is decoded while it arrives, and only the records are kept.
  records::SourceListDecoder<Rec> decoder;
  bool any = false, out_of_memory = false;
  auto resp = StreamSources(decoder, any, out_of_memory);
  // Checked before the response, because a transfer refused for lack of memory can also come back
  // as a transport error, which would hide the cause.
  if (out_of_memory) return Fail(kOutOfMemory);
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  std::optional<records::ListOf<Rec>> out;
  Result<void> problem;
  try {
    // Finish runs only when bytes have arrived. A 200 with an empty body therefore gives no list
    // and no problem, not a decoding error.
    if (any) problem = decoder.Finish(out);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
  if (decoded) *decoded = problem;
  return out;
}

// Hands each record to the callback, which returns true to go on and false to stop. The records
// are not collected here, so the callback must copy or move out what it wants to keep.
template <class Rec>
Result<KelvoClient::SourceScan> KelvoClient::ScanSources(const std::function<bool(Rec&)>& each) {
  records::SourceListDecoder<Rec> decoder(each);
  bool any = false, out_of_memory = false;
  auto resp = StreamSources(decoder, any, out_of_memory);
  if (out_of_memory) return Fail(kOutOfMemory);
  SourceScan scan;
  // This must come before the response is checked, or a search that stopped at its match would be
  // reported as a failed request.
  if (decoder.Stopped()) {
    // The transport reports the refused rest as a failure; it was ours.
    scan.listed = scan.stopped = true;
    scan.decoded = decoder.Problem();
    return scan;
  }
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
  try {
    if (any) scan.decoded = decoder.Finish(scan.listed);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
  scan.stopped = decoder.Stopped();  // the last records are handed over by Finish
  return scan;
}

// The template bodies are visible only here, so other translation units can link to these two
// record types alone. A scan over another type needs its own instantiation.
template Result<KelvoClient::SourceScan> KelvoClient::ScanSources<SourceRecord>(
    const std::function<bool(SourceRecord&)>&);
template Result<KelvoClient::SourceScan> KelvoClient::ScanSources<records::SourceListing>(
    const std::function<bool(records::SourceListing&)>&);

Result<records::SourceListResponse> KelvoClient::SourceList() {
  auto list = FetchSources<SourceRecord>(nullptr);
  if (!list) return std::unexpected(list.error());
  return records::SourceListResponse{std::move(*list)};
}

Result<std::optional<records::SourceListings>> KelvoClient::SourceListings() {
  return FetchSources<records::SourceListing>(nullptr);
}

Result<SourceRecord> KelvoClient::SourceGetByName(const std::string& sourceName) {
  // Only the first match is kept, and the list is not read past it: a list that never ends costs time, not
  // memory.
  std::optional<SourceRecord> found;
  auto scan = ScanSources<SourceRecord>([&](SourceRecord& s) {
    if (s.Name != sourceName) return true;
    // The record is moved out before the scan is told to stop, since it belongs to the scan. The
    // variable outside outlives the scan, so the reference captured here stays valid.
    found = std::move(s);
    return false;
  });
  if (!scan) return std::unexpected(scan.error());
  if (found) {
    // A matching name is not enough: the ID must be usable too, as callers would address the
    // source by it. The scan's decoding problem is passed along for that check.
    if (auto usable = UsableId("source", sourceName, found->Id, scan->decoded); !usable)
      return std::unexpected(usable.error());
    return std::move(*found);
  }
  return Fail(Sprintf("Unable to locate source '%s'.", sourceName.c_str()));
}

Result<SourceRecord> KelvoClient::SourceCreate(const std::string& name, records::SourceType sourceType,
                                               const std::string& pin) {
  records::SourceRecordInput in;
  // The name and type sit in the nested source record, while the pin is a field beside it.
  in.Source.Name = name;
  in.Source.Type = sourceType;
  in.Pin = pin;
  auto req = JsonRequest("POST", LocalUrl("sources"), records::ToJson(in));
  return Decoded<SourceRecord>(ExpectJson(Send(ForRecord(std::move(req))), 200));
}

Result<SourceRecord> KelvoClient::SourceCreateBioc(const std::string& version) {
  SourceRecord s;
  s.Type.value = records::SourceType::Bioconductor;
  s.BiocVersion = version;
  auto req = JsonRequest("POST", LocalUrl("sources"), records::ToJson(s));
  return Decoded<SourceRecord>(ExpectJson(Send(ForRecord(std::move(req))), 200));
}

Result<void> KelvoClient::SourceRename(uint64_t sourceId, const std::string& name) {
  // Only the new name is filled in. The source to rename is chosen by the ID in the path, not by
  // the ID in this record, which keeps its default.
  SourceRecord s;
  s.Name = name;
  auto req = JsonRequest("POST", LocalUrl(Sprintf("sources/%llu", (unsigned long long)sourceId)),
                         records::ToJson(s));
  return ExpectStatus(Send(ForRecord(std::move(req))), 204);
}

Result<void> KelvoClient::SourceDelete(uint64_t sourceId) {
  auto url = LocalUrl(Sprintf("sources/%llu", (unsigned long long)sourceId));
  return ExpectStatus(Send(ForRecord(BodylessRequest("DELETE", url))), 204);
}

Result<void> KelvoClient::SourceClear(uint64_t sourceId) {
  HttpRequest req =
      BodylessRequest("POST", LocalUrl(Sprintf("sources/%llu/clear", (unsigned long long)sourceId)));
  req.headers.push_back({"Content-Type", "application/json"});
  // Clearing can outlast the 600-second client limit; an hour is the most we wait.
  req.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // The hour's deadline takes effect only on a transport without the client limit, so both are
  // set.
  auto http = f_.transport->WithNoTimeout();
  return ExpectStatus(Send(*http, ForRecord(std::move(req))), 204);
}

Result<std::optional<std::vector<records::MacroAudit>>> KelvoClient::SourceTransactionList(uint64_t sourceId,
                                                                                           int64_t page,
                                                                                           int64_t limit) {
  std::vector<std::pair<std::string, std::string>> q;
  // Zero or a negative number means not set and leaves the key out. Page 2 with limit 50 adds
  // _page=2 and _limit=50; with 0 and 0 the query is empty.
  if (page > 0) q.emplace_back("_page", std::to_string(page));
  if (limit > 0) q.emplace_back("_limit", std::to_string(limit));
  auto url = LocalUrl(Sprintf("sources/%llu/transactions?", (unsigned long long)sourceId) + EncodeQuery(q));
  return Decoded<std::optional<std::vector<records::MacroAudit>>>(
      ExpectJson(Send(BodylessRequest("GET", url)), 200));
}

}  // namespace kelvo::client
