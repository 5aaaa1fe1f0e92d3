#include "records/git.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace kelvo::records {
namespace {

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

template <class V, class R>
void BuilderWithSourceFields(V& v, R& r) {
  BuilderFields(v, r);
  v("SourceName", r.SourceName);
  v("CredentialName", r.CredentialName);
}

template <class V, class R>
void CredentialFields(V& v, R& r) {
  v("id", r.Id);
  v("name", r.Name);
  v("type", r.Type);
}

template <class R, class F>
Result<void> Decode(const nlohmann::json& j, R& out, const char* name, F fields) {
  codec::ObjectDecoder d(j, name);
  fields(d, out);
  return d.Done();
}

}  // namespace

std::string GitBuildTriggerType::String() const {
  return value == 0 ? "commits" : value == 1 ? "tags" : "";
}

Result<void> FromJson(const nlohmann::json& v, GitBuildTriggerType& out) { return FromJson(v, out.value); }
Result<void> FromJson(const nlohmann::json& v, GitBuilderRecord& out) {
  return Decode(v, out, "a git-builder record", [](auto& d, auto& r) { BuilderFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderWithSource& out) {
  return Decode(v, out, "a git-builder record", [](auto& d, auto& r) { BuilderWithSourceFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitBuilderListResponse& out) {
  return Decode(v, out, "a git-builder list", [](auto& d, auto& r) { d("git_builders", r.GitBuilders); });
}
Result<void> FromJson(const nlohmann::json& v, GitCredentialInfo& out) {
  return Decode(v, out, "a git credential", [](auto& d, auto& r) { CredentialFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, GitCredentialListResponse& out) {
  return Decode(v, out, "a git credential list", [](auto& d, auto& r) { d("keys", r.Keys); });
}

json::Value ToJson(const GitBuildTriggerType& v) { return v.value; }
json::Value ToJson(const GitBuilderRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { BuilderFields(e, r); });
}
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
