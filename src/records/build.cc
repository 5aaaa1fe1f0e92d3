/*
 * Translates checkpoint and build records to and from JSON. A template for each larger record
 * pairs keys with members; DecodeWith runs it with a decoder and EncodeWith with an encoder, so
 * one edit there changes both directions. BuildStatus stands apart: it is a single string, looked
 * up in a name table.
 */
#include "records/build.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace kelvo::records {
namespace {

// Indexed by BuildStatus::value, so the order must follow the constants in build.h: kSucceeded = 3
// finds "succeeded". A new status also needs the bound 5 raised in String and in FromJson.
constexpr const char* kStatusNames[] = {"unsubmitted", "failed", "skipped", "succeeded", "unknown", "cached"};

// R is deduced as const when encoding and non-const when decoding, so one list serves both. The
// order of the calls is the order of the keys written.
template <class V, class R>
void CheckpointFields(V& v, R& r) {
  v("id", r.Id);
  v("source_id", r.SourceId);
  v("guid", r.Guid);
  v("completed", r.Completed);
  v("version", r.Version);
  v("published_from", r.PublishedFrom);
  v("published_to", r.PublishedTo);
}

template <class V, class R>
void CheckpointBuildFields(V& v, R& r) {
  v("macro_tx_id", r.MacroTxId);
  v("packages", r.Packages);
  v("rev_deps", r.RevDeps);
}

// Used for encoding only. No key passes kOmitEmpty, so unset members are sent too: MacroTx 0 goes
// out as "macro_tx": 0.
template <class V, class R>
void PayloadFields(V& v, R& r) {
  v("repo_id", r.RepoId);
  v("packages", r.Packages);
  v("r_version", r.RVersion);
  v("macro_tx", r.MacroTx);
  v("output_dir", r.OutputDir);
  v("build_image", r.BuildImage);
  v("output_bucket", r.OutputBucket);
  v("output_bucket_dir", r.OutputBucketDir);
  v("no_cache", r.NoCache);
  v("builder_name", r.BuilderName);
  v("debug", r.Debug);
  v("preserve", r.Preserve);
}

template <class V, class R>
void ResultFields(V& v, R& r) {
  v("package", r.Package);
  // The member's type selects the BuildStatus overloads of FromJson and ToJson, so the status
  // travels as its name, not its number.
  v("build_status", r.Status);
  v("exit_code", r.ExitCode);
  v("duration_nsec", r.DurationNsec);
  v("artifact", r.Artifact);
  v("log_file", r.LogFile);
}

template <class V, class R>
void QueueFailureFields(V& v, R& r) {
  v("done", r.Done);
  v("error", r.Error);
}

}  // namespace

std::string BuildStatus::String() const {
  return value >= 0 && value <= 5 ? kStatusNames[value] : "";
}

// A member that fails does not stop the ones after it: out may be partly filled when an error
// comes back.
Result<void> FromJson(const nlohmann::json& v, CheckpointRecord& out) {
  return codec::DecodeWith(v, out, "a checkpoint", [](auto& d, auto& r) { CheckpointFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, CheckpointBuildResult& out) {
  return codec::DecodeWith(v, out, "a checkpoint's packages",
                           [](auto& d, auto& r) { CheckpointBuildFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, BuildStatus& out) {
  // Null is an error here too, unlike for the primitive members, and out keeps its former value.
  if (!v.is_string()) return std::unexpected(codec::TypeError(v, "a build status"));
  const auto& s = v.get_ref<const std::string&>();
  // Set before the search, so a name without a match ends as 4. The comparison is exact: "cached"
  // gives 5, "Cached" stays 4.
  out.value = BuildStatus::kUnknown;
  for (int16_t i = 0; i <= 5; ++i)
    if (s == kStatusNames[i]) out.value = i;
  return {};
}
Result<void> FromJson(const nlohmann::json& v, BuildResult& out) {
  return codec::DecodeWith(v, out, "a build result", [](auto& d, auto& r) { ResultFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, BuildSettingsResult& out) {
  return codec::DecodeWith(v, out, "the build settings",
                           [](auto& d, auto& r) { d("r_version", r.RVersion); });
}
Result<void> FromJson(const nlohmann::json& v, LauncherQueueFailureResult& out) {
  return codec::DecodeWith(v, out, "a launcher failure", [](auto& d, auto& r) { QueueFailureFields(d, r); });
}

json::Value ToJson(const CheckpointRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CheckpointFields(e, r); });
}
json::Value ToJson(const CheckpointBuildResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CheckpointBuildFields(e, r); });
}
json::Value ToJson(const PackageBuildPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { PayloadFields(e, r); });
}
json::Value ToJson(const BuildStatus& v) {
  return json::Value(v.String());
}
json::Value ToJson(const BuildResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { ResultFields(e, r); });
}
json::Value ToJson(const BuildSettingsResult& v) {
  // The key is spelled here and in the decoder above; both must change together.
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("r_version", r.RVersion); });
}
// EncodeWith dereferences the encoder's result unchecked, so only members whose encoding cannot
// fail belong in these records.
json::Value ToJson(const LauncherQueueFailureResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { QueueFailureFields(e, r); });
}

}  // namespace kelvo::records
