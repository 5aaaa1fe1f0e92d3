/*
 * Converts the records of a sync (request, start result, progress, extra commands and system
 * requirements) to and from JSON, and reads package lists directly from text. The records go
 * through member lists that decoding and encoding share, with the progress stage carried in a
 * separate wider variable. Package lists take another path: scan::Read sends events to
 * ListingHandler, which follows the nesting depth and fills the entries as values arrive, with no
 * document of the list in between.
 */
#include "records/sync.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "records/codec.h"
#include "records/json_scan.h"
#include "util/strings.h"

namespace kelvo::records {
namespace {

using codec::kOmitEmpty;

template <class V, class R>
void PayloadFields(V& v, R& r) {
  v("pin", r.Pin);
  v("source_name", r.SourceName);
}

template <class V, class R>
void StartResultFields(V& v, R& r) {
  v("error", r.Err);
  v("source_id", r.SourceId);
  v("source_name", r.SourceName);
  v("progress_guid", r.ProgressGuid);
  v("started_new_sync", r.StartedNewSync);
}

// The stage goes through a wider integer: the codec has no 16-bit unsigned member.
template <class V, class R, class Stage>
void StatsFields(V& v, R& r, Stage& stage) {
  v("id", r.Id);
  v("source_id", r.SourceId);
  v("progress_guid", r.ProgressGuid);
  v("checkpoint_guid", r.CheckpointGuid);
  v("checkpoint_id", r.CheckpointId);
  v("started", r.Started);
  v("completed", r.Completed);
  v("stage", stage);
  v("error", r.Error);
  v("done_records", r.DoneRecords);
  v("total_records", r.TotalRecords);
  v("total_snapshots", r.TotalSnapshots);
  v("done_snapshots", r.DoneSnapshots);
  v("total_inserts", r.TotalInserts);
  v("done_inserts", r.DoneInserts);
  v("total_deletes", r.TotalDeletes);
  v("done_deletes", r.DoneDeletes);
  v("total_macros", r.TotalMacros);
  v("done_macros", r.DoneMacros);
  v("total_updates", r.TotalUpdates);
  v("done_updates", r.DoneUpdates);
}

template <class V, class R>
void ExtraCommandFields(V& v, R& r) {
  v("script", r.Script, kOmitEmpty);
  v("command", r.Command, kOmitEmpty);
}

template <class V, class R>
void SystemReqsFields(V& v, R& r) {
  v("packages", r.SystemPackages, kOmitEmpty);
  v("install_scripts", r.InstallScripts, kOmitEmpty);
  v("pre_install", r.PreCommands, kOmitEmpty);
  v("post_install", r.PostCommands, kOmitEmpty);
}

template <class V, class R>
void RepoSystemReqsFields(V& v, R& r) {
  v("name", r.PackageName);
  v("requirements", r.Requirements);
}

// Events of a package list: depth 1 is the list, 2 an element's members.
struct ListingHandler {
  std::vector<PackageListing> out;
  int depth = 0;
  bool is_list = false;
  // The member the last key at depth 2 named; opening any object or array resets it.
  enum { kOther, kId, kName, kVersion } member = kOther;

  void Key(std::string_view k) {
    // Keys at other depths belong to a wrapping object or to a value nested inside an element, so
    // an inner "name" cannot be taken for the package's own.
    if (depth != 2) return;
    member = EqualFold(k, "id")        ? kId
             : EqualFold(k, "name")    ? kName
             : EqualFold(k, "version") ? kVersion
                                       : kOther;
  }
  // When this holds, out.back() exists: a known member at depth 2 needs a key there, and the
  // object that key belongs to added its entry when it opened at depth 1.
  bool AtMember() const { return depth == 2 && member != kOther; }
  // Nulls and booleans leave the entry unchanged, so a member given one keeps the value it had.
  void Null() {}
  void Bool(bool) {}
  // Only the id takes numbers. 7 is stored as 7, while -3 and 2.5 are both stored as 0.
  void Number(const nlohmann::json& n) {
    if (AtMember() && member == kId)
      out.back().Id = n.is_number_unsigned() ? n.get<uint64_t>()
                      : n.is_number_integer() && n.get<int64_t>() >= 0
                          ? static_cast<uint64_t>(n.get<int64_t>())
                          : 0;
  }
  void String(std::string_view s) {
    if (!AtMember()) return;
    if (member == kName) out.back().Name.assign(s);
    if (member == kVersion) out.back().Version.assign(s);
  }
  void StartObject() {
    // Only an object directly inside the outer container adds an entry; scalars and arrays there
    // add none. For [{"id":7}] the array raises depth from 0 to 1, the object adds the entry and
    // raises it to 2, and the id is then read at depth 2.
    if (depth == 1) out.emplace_back();
    ++depth;
    member = kOther;
  }
  void EndObject() { --depth; }
  void StartArray() {
    if (depth == 0) is_list = true;
    ++depth;
    // Without this reset, [{"name":"x"},["y"]] would go wrong: the inner array also sits at depth
    // 2, so "y" would overwrite the name of the first entry.
    member = kOther;
  }
  void EndArray() { --depth; }
};

}  // namespace

std::vector<PackageListing> DecodePackageListing(std::string_view body) {
  ListingHandler h;
  // A failed read drops the entries gathered so far, and a body whose outermost value is not an
  // array yields nothing even if objects inside it added entries. The caller gets the same empty
  // list for these as for an empty array.
  if (!scan::Read(body, h) || !h.is_list) return {};
  return std::move(h.out);
}

// The command wins when both are set: Command "a" with Script "b" gives "cmd_a". The prefix keeps
// a command and a script with the same text apart, and the name is empty when both are.
std::string ExtraCommand::Name() const {
  if (!Command.empty()) return "cmd_" + Command;
  if (!Script.empty()) return "scr_" + Script;
  return "";
}

Result<void> FromJson(const nlohmann::json& v, SyncStartResult& out) {
  return codec::DecodeWith(v, out, "a sync start result", [](auto& d, auto& r) { StartResultFields(d, r); });
}

Result<void> FromJson(const nlohmann::json& v, SyncStatsRecord& out) {
  // Starts from the record's current stage, so if decoding does not touch it the same value is
  // written back.
  uint64_t stage = out.Stage;
  codec::ObjectDecoder d(v, "a sync progress record");
  StatsFields(d, out, stage);
  auto r = d.Done();
  // Checked before narrowing, since the cast would silently wrap: 70000 would become 4464. Instead
  // the stage is set to 0 and an error is returned, unless decoding already reported a problem,
  // which is kept. The other members stay as decoded.
  if (stage > std::numeric_limits<uint16_t>::max()) {
    if (r) r = Fail("sync progress record: stage " + std::to_string(stage) + " out of range");
    stage = 0;
  }
  out.Stage = static_cast<uint16_t>(stage);
  return r;
}

Result<void> FromJson(const nlohmann::json& v, ExtraCommand& out) {
  return codec::DecodeWith(v, out, "an extra command", [](auto& d, auto& r) { ExtraCommandFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, SystemReqs& out) {
  return codec::DecodeWith(v, out, "system requirements", [](auto& d, auto& r) { SystemReqsFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, RepoSystemReqs& out) {
  return codec::DecodeWith(v, out, "package requirements",
                           [](auto& d, auto& r) { RepoSystemReqsFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, RepoSystemReqsResult& out) {
  // The only member is listed in place because no encoder here shares it.
  return codec::DecodeWith(v, out, "a requirement listing",
                           [](auto& d, auto& r) { d("requirements", r.Requirements); });
}

json::Value ToJson(const SyncPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { PayloadFields(e, r); });
}
json::Value ToJson(const SyncStartResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { StartResultFields(e, r); });
}
json::Value ToJson(const SyncStatsRecord& v) {
  // StatsFields takes the stage by reference in the wider type, so the 16-bit member is copied out
  // first.
  uint64_t stage = v.Stage;
  codec::ObjectEncoder e;
  StatsFields(e, v, stage);
  return *e.Done();
}
json::Value ToJson(const ExtraCommand& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { ExtraCommandFields(e, r); });
}
json::Value ToJson(const SystemReqs& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { SystemReqsFields(e, r); });
}
json::Value ToJson(const RepoSystemReqs& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { RepoSystemReqsFields(e, r); });
}

}  // namespace kelvo::records
