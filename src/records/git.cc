/*
 * Converts Git builders, build candidates, builds and credentials to and from JSON, and derives
 * names, versions and addresses from tags. The larger records that travel both ways have one
 * field-list template for both directions, while one-key records and encode-only payloads spell
 * their names inline. The small wrapper types convert as their bare value, without an enclosing
 * object. GitTag::Name() strips the reference prefix, and both Version() and the candidate's
 * Address() build on it.
 */
#include "records/git.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"
#include "util/strings.h"

namespace kelvo::records {
namespace {

template <class V, class R>
void CandidateFields(V& v, R& r) {
  v("trigger_type", r.TriggerType);
  v("tag", r.Tag);
  v("sha", r.Sha);
  v("action", r.Action);
  v("package_id", r.PackageId);
}

// The trigger is "build_trigger_type" here but "trigger_type" in a candidate, so the two spellings
// must not be unified.
template <class V, class R>
void BuilderFields(V& v, R& r) {
  v("id", r.Id);
  v("source_id", r.SourceId);
  v("name", r.Name);
  v("url", r.Url);
  v("ref", r.Ref);
  v("subdir", r.SubDir);
  v("build_trigger_type", r.TriggerType);
  v("build_number", r.BuildNumber);
  v("last_build_sha", r.LastBuildSha);
  v("last_build_ts", r.LastBuildTs);
  v("last_poll_ts", r.LastPollTs);
  v("git_credential_id", r.GitCredentialId);
}

// Calling the base list works because GitBuilderWithSource derives from GitBuilderRecord; its
// fields and the two names go through the same visitor, at one level. Those two keys are
// capitalized, unlike the inherited ones.
template <class V, class R>
void BuilderWithSourceFields(V& v, R& r) {
  BuilderFields(v, r);
  v("SourceName", r.SourceName);
  v("CredentialName", r.CredentialName);
}

template <class V, class R>
void CreateResponseFields(V& v, R& r) {
  v("git_builder", r.GitBuilder);
  v("git_build_candidates", r.Candidates);
  v("git_build_concurrency", r.Concurrency);
}

// Unlike in a candidate, the package id and tag are nullable here, and the tag is text rather than
// a GitTag.
template <class V, class R>
void RunRecordFields(V& v, R& r) {
  v("macro_id", r.MacroId);
  v("job_id", r.JobId);
  v("package_id", r.PackageId);
  v("guid", r.Guid);
  v("git_builder_id", r.GitBuilderId);
  v("sha", r.Sha);
  v("tag", r.Tag);
  v("time", r.Time);
  v("failure", r.Failure);
  v("address", r.Address);
}

template <class V, class R>
void RunRecordWithVersionFields(V& v, R& r) {
  RunRecordFields(v, r);
  v("version", r.Version);
}

// Holds no key or passphrase: GitCredentialInfo has no members for them.
template <class V, class R>
void CredentialFields(V& v, R& r) {
  v("id", r.Id);
  v("name", r.Name);
  v("type", r.Type);
}

}  // namespace

// An unknown value, such as 2, gives an empty string rather than an error.
std::string GitBuildTriggerType::String() const {
  return value == 0 ? "commits" : value == 1 ? "tags" : "";
}

// "refs/tags/v1.2" gives "v1.2", and "v1.2" comes back unchanged. The prefix is 10 characters
// long, so "refs/tags/" alone passes the size test and gives an empty name.
std::string GitTag::Name() const {
  constexpr std::string_view kPrefix = "refs/tags/";
  if (value.size() > 9 && value.starts_with(kPrefix)) return value.substr(kPrefix.size());
  return value;
}

// A caller can't tell a failed parse from a tag that really parses to the default version. The
// return type needs its records:: qualifier because Version also names this method.
records::Version GitTag::Version() const {
  auto v = ParseNewVersion(Name());
  return v ? *v : records::Version{};
}

// Action 1, sha "abc" and tag "refs/tags/v1.2" give "candidate_1_abc_v1.2"; with an empty tag name
// the last underscore goes too, leaving "candidate_1_abc".
std::string GitBuildCandidate::Address() const {
  std::string name = Tag.Name();
  // The temporary made by "_" + name lives until the end of the full expression, so its c_str()
  // stays valid throughout the Sprintf call.
  return Sprintf("candidate_%d_%s%s", Action.value, Sha.c_str(), name.empty() ? "" : ("_" + name).c_str());
}

// Passing out.value selects the overload for the underlying integer, so this doesn't call itself;
// that overload's error is returned as it is.
Result<void> FromJson(const nlohmann::json& v, GitBuildTriggerType& out) {
  return FromJson(v, out.value);
}
Result<void> FromJson(const nlohmann::json& v, GitCandidateAction& out) {
  return FromJson(v, out.value);
}
// Takes the reference name without stripping "refs/tags/"; Name() does that on demand, so ToJson
// can write the full reference back.
Result<void> FromJson(const nlohmann::json& v, GitTag& out) {
  return FromJson(v, out.value);
}
Result<void> FromJson(const nlohmann::json& v, GitBuildCandidate& out) {
  return codec::DecodeWith(v, out, "a git build candidate", [](auto& d, auto& r) { CandidateFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderRecord& out) {
  return codec::DecodeWith(v, out, "a git-builder record", [](auto& d, auto& r) { BuilderFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderCreateResponse& out) {
  return codec::DecodeWith(v, out, "a git-builder answer",
                           [](auto& d, auto& r) { CreateResponseFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderRunRecord& out) {
  return codec::DecodeWith(v, out, "a git build record", [](auto& d, auto& r) { RunRecordFields(d, r); });
}
// Without this overload, a record with a version would bind to the base-class one and its version
// would be left unread.
Result<void> FromJson(const nlohmann::json& v, GitBuilderRunRecordWithVersion& out) {
  return codec::DecodeWith(v, out, "a git build record",
                           [](auto& d, auto& r) { RunRecordWithVersionFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitCredentialCreateResponse& out) {
  return codec::DecodeWith(v, out, "a git credential answer", [](auto& d, auto& r) { d("id", r.Id); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderWithSource& out) {
  return codec::DecodeWith(v, out, "a git-builder record",
                           [](auto& d, auto& r) { BuilderWithSourceFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderListResponse& out) {
  return codec::DecodeWith(v, out, "a git-builder list",
                           [](auto& d, auto& r) { d("git_builders", r.GitBuilders); });
}
Result<void> FromJson(const nlohmann::json& v, GitCredentialInfo& out) {
  return codec::DecodeWith(v, out, "a git credential", [](auto& d, auto& r) { CredentialFields(d, r); });
}
// Keys may hold nullopt even after a successful decode, so test it before dereferencing.
Result<void> FromJson(const nlohmann::json& v, GitCredentialListResponse& out) {
  return codec::DecodeWith(v, out, "a git credential list", [](auto& d, auto& r) { d("keys", r.Keys); });
}

json::Value ToJson(const GitBuildTriggerType& v) {
  return v.value;
}
json::Value ToJson(const GitCandidateAction& v) {
  return v.value;
}
json::Value ToJson(const GitTag& v) {
  return v.value;
}
json::Value ToJson(const GitBuildCandidate& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CandidateFields(e, r); });
}
json::Value ToJson(const GitBuilderRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { BuilderFields(e, r); });
}
json::Value ToJson(const GitBuilderCreateResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CreateResponseFields(e, r); });
}
// This payload has no FromJson, so its JSON names are spelled only here.
json::Value ToJson(const GitBuilderCreatePayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) {
    e("build_trigger_type", r.BuildTriggerType);
    e("url", r.Url);
    e("ref", r.Ref);
    e("key", r.Key);
    e("subdir", r.SubDir);
    e("wait", r.Wait);
  });
}
// The keys are capitalized like the members, unlike those of the create payload. Since an empty
// text means "no change", clearing the subdirectory or credential needs its own Remove flag.
json::Value ToJson(const GitBuilderEditPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) {
    e("GitBuilderName", r.GitBuilderName);
    e("Url", r.Url);
    e("CredentialName", r.CredentialName);
    e("Branch", r.Branch);
    e("SubDir", r.SubDir);
    e("RemoveSubDir", r.RemoveSubDir);
    e("RemoveCredential", r.RemoveCredential);
  });
}
json::Value ToJson(const GitBuilderRunPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) {
    e("tag", r.Tag);
    e("rerun", r.Rerun);
    e("test", r.Test);
    e("test_path", r.TestPath);
    e("wait", r.Wait);
  });
}
json::Value ToJson(const GitBuilderRunRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { RunRecordFields(e, r); });
}
json::Value ToJson(const GitBuilderRunRecordWithVersion& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { RunRecordWithVersionFields(e, r); });
}
json::Value ToJson(const GitBuilderCfgPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("builder_dir", r.BuilderDir); });
}
// The result carries the private key or user name and the passphrase, so treat it as a secret. The
// kind of credential is "auth_type" here but "type" in CredentialFields.
json::Value ToJson(const GitCredentialCreatePayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) {
    e("name", r.Name);
    e("key", r.Key);
    e("passphrase", r.Passphrase);
    e("auth_type", r.AuthType);
  });
}
json::Value ToJson(const GitCredentialCreateResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("id", r.Id); });
}
// Takes the derived type so that the source and credential names are written; the GitBuilderRecord
// overload would accept the same object but drop both.
json::Value ToJson(const GitBuilderWithSource& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { BuilderWithSourceFields(e, r); });
}
json::Value ToJson(const GitBuilderListResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("git_builders", r.GitBuilders); });
}
json::Value ToJson(const GitCredentialInfo& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CredentialFields(e, r); });
}
json::Value ToJson(const GitCredentialListResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("keys", r.Keys); });
}

}  // namespace kelvo::records
