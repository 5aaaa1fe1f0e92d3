#pragma once
// Git builders, their candidates and builds, and credentials, as the server exchanges them.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "records/time.h"
#include "records/version.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// 0 builds on new commits of a branch, 1 on new tags. A JSON number.
struct GitBuildTriggerType {
  int16_t value = 0;
  std::string String() const;  // "commits", "tags", "" otherwise
  bool operator==(const GitBuildTriggerType&) const = default;
};

// What the server plans for a candidate. A JSON number.
struct GitCandidateAction {
  int16_t value = 0;
  bool RequiresBuild() const { return value == 0 || value == 1; }
};

// A Git reference name as the server reports it, possibly "refs/tags/<name>". A JSON string.
struct GitTag {
  std::string value;
  const std::string& Raw() const { return value; }
  std::string Name() const;  // without a leading "refs/tags/"
  std::string Key() const { return "[tag]" + Name(); }
  records::Version Version() const;  // Name() as a version; the zero version when it does not parse
};

struct GitBuildCandidate {
  GitBuildTriggerType TriggerType;  // "trigger_type"
  GitTag Tag;                       // "tag"
  std::string Sha;                  // "sha"
  GitCandidateAction Action;        // "action"
  uint64_t PackageId = 0;           // "package_id"
  // "candidate_<action>_<sha>[_<tag name>]"
  std::string Address() const;
};

// Keyed by candidate; the order means nothing.
using GitBuildCandidates = std::map<std::string, GitBuildCandidate>;

struct GitBuilderRecord {
  uint64_t Id = 0;                  // "id"
  uint64_t SourceId = 0;            // "source_id"
  std::string Name;                 // "name"
  std::string Url;                  // "url"
  std::string Ref;                  // "ref"
  std::string SubDir;               // "subdir"
  GitBuildTriggerType TriggerType;  // "build_trigger_type"
  uint64_t BuildNumber = 0;         // "build_number"
  std::string LastBuildSha;         // "last_build_sha"
  NullTime LastBuildTs;             // "last_build_ts"
  NullTime LastPollTs;              // "last_poll_ts"
  NullInt64 GitCredentialId;        // "git_credential_id"
};

struct GitBuilderWithSource : GitBuilderRecord {
  std::string SourceName;      // "SourceName"
  std::string CredentialName;  // "CredentialName"
};

struct GitBuilderListResponse {
  std::vector<GitBuilderWithSource> GitBuilders;  // "git_builders"
};

// The answer of a create and of a run.
struct GitBuilderCreateResponse {
  GitBuilderRecord GitBuilder;    // "git_builder"
  GitBuildCandidates Candidates;  // "git_build_candidates"
  int64_t Concurrency = 0;        // "git_build_concurrency": builds the server runs at a time
};

struct GitBuilderCreatePayload {
  GitBuildTriggerType BuildTriggerType;  // "build_trigger_type"
  std::string Url;                       // "url"
  std::string Ref;                       // "ref": empty for the repository's default branch
  std::string Key;                       // "key": credential name, may be empty
  std::string SubDir;                    // "subdir"
  bool Wait = false;                     // "wait": answer only after the initial builds ran
};

// Member names are the field names. Texts left empty are not changed.
struct GitBuilderEditPayload {
  std::string GitBuilderName;
  std::string Url;
  std::string CredentialName;
  std::string Branch;
  std::string SubDir;
  bool RemoveSubDir = false;
  bool RemoveCredential = false;
};

struct GitBuilderRunPayload {
  std::string Tag;       // "tag"
  bool Rerun = false;    // "rerun"
  bool Test = false;     // "test"
  std::string TestPath;  // "test_path"
  bool Wait = false;     // "wait"
};

// One build of a builder.
struct GitBuilderRunRecord {
  uint64_t MacroId = 0;       // "macro_id": the transaction shown to users
  uint64_t JobId = 0;         // "job_id"
  NullInt64 PackageId;        // "package_id"
  NullString Guid;            // "guid"
  uint64_t GitBuilderId = 0;  // "git_builder_id"
  std::string Sha;            // "sha"
  NullString Tag;             // "tag"
  records::Time Time;         // "time"
  bool Failure = false;       // "failure"
  std::string Address;        // "address"
};

struct GitBuilderRunRecordWithVersion : GitBuilderRunRecord {
  records::Version Version;  // "version"
};

struct GitBuilderCfgPayload {
  std::string BuilderDir;  // "builder_dir"
};

// Passphrase and password go as given: plain text or text from the encrypt command.
struct GitCredentialCreatePayload {
  std::string Name;        // "name"
  std::string Key;         // "key": the private key text (ssh) or the user name (https)
  std::string Passphrase;  // "passphrase": the key's passphrase (ssh) or the password or token (https)
  std::string AuthType;    // "auth_type": "ssh" or "https"
};

struct GitCredentialCreateResponse {
  uint64_t Id = 0;  // "id"
};

struct GitCredentialInfo {
  uint64_t Id = 0;   // "id"
  std::string Name;  // "name"
  std::string Type;  // "type": "ssh" or "https"
};

struct GitCredentialListResponse {
  std::optional<std::vector<GitCredentialInfo>> Keys;  // "keys": nullopt when absent or null
};

Result<void> FromJson(const nlohmann::json& v, GitBuildTriggerType& out);
Result<void> FromJson(const nlohmann::json& v, GitCandidateAction& out);
Result<void> FromJson(const nlohmann::json& v, GitTag& out);
Result<void> FromJson(const nlohmann::json& v, GitBuildCandidate& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderRecord& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderCreateResponse& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderRunRecord& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderRunRecordWithVersion& out);
Result<void> FromJson(const nlohmann::json& v, GitCredentialCreateResponse& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderWithSource& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderListResponse& out);
Result<void> FromJson(const nlohmann::json& v, GitCredentialInfo& out);
Result<void> FromJson(const nlohmann::json& v, GitCredentialListResponse& out);

json::Value ToJson(const GitBuildTriggerType& v);
json::Value ToJson(const GitCandidateAction& v);
json::Value ToJson(const GitTag& v);
json::Value ToJson(const GitBuildCandidate& v);
json::Value ToJson(const GitBuilderRecord& v);
json::Value ToJson(const GitBuilderCreateResponse& v);
json::Value ToJson(const GitBuilderCreatePayload& v);
json::Value ToJson(const GitBuilderEditPayload& v);
json::Value ToJson(const GitBuilderRunPayload& v);
json::Value ToJson(const GitBuilderRunRecord& v);
json::Value ToJson(const GitBuilderRunRecordWithVersion& v);
json::Value ToJson(const GitBuilderCfgPayload& v);
json::Value ToJson(const GitCredentialCreatePayload& v);
json::Value ToJson(const GitCredentialCreateResponse& v);
json::Value ToJson(const GitBuilderWithSource& v);
json::Value ToJson(const GitBuilderListResponse& v);
json::Value ToJson(const GitCredentialInfo& v);
json::Value ToJson(const GitCredentialListResponse& v);

}  // namespace kelvo::records
