#pragma once
// Git builders and credentials as the server lists them.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// 0 builds on new commits of a branch, 1 on new tags. A JSON number.
struct GitBuildTriggerType {
  int16_t value = 0;
  std::string String() const;  // "commits", "tags", "" otherwise
  bool operator==(const GitBuildTriggerType&) const = default;
};

struct GitBuilderRecord {
  uint64_t Id = 0;                   // "id"
  uint64_t SourceId = 0;             // "source_id"
  std::string Name;                  // "name"
  std::string Url;                   // "url"
  std::string Ref;                   // "ref"
  std::string SubDir;                // "subdir"
  GitBuildTriggerType TriggerType;   // "build_trigger_type"
  uint64_t BuildNumber = 0;          // "build_number"
  std::string LastBuildSha;          // "last_build_sha"
  NullTime LastBuildTs;              // "last_build_ts"
  NullTime LastPollTs;               // "last_poll_ts"
  NullInt64 GitCredentialId;         // "git_credential_id"
};

struct GitBuilderWithSource : GitBuilderRecord {
  std::string SourceName;      // "SourceName"
  std::string CredentialName;  // "CredentialName"
};

struct GitBuilderListResponse {
  std::vector<GitBuilderWithSource> GitBuilders;  // "git_builders"
};

struct GitCredentialInfo {
  uint64_t Id = 0;   // "id"
  std::string Name;  // "name"
  std::string Type;  // "type": "ssh" or "https"
};

struct GitCredentialListResponse {
  std::vector<GitCredentialInfo> Keys;  // "keys"
};

Result<void> FromJson(const nlohmann::json& v, GitBuildTriggerType& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderRecord& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderWithSource& out);
Result<void> FromJson(const nlohmann::json& v, GitBuilderListResponse& out);
Result<void> FromJson(const nlohmann::json& v, GitCredentialInfo& out);
Result<void> FromJson(const nlohmann::json& v, GitCredentialListResponse& out);

json::Value ToJson(const GitBuildTriggerType& v);
json::Value ToJson(const GitBuilderRecord& v);
json::Value ToJson(const GitBuilderWithSource& v);
json::Value ToJson(const GitBuilderListResponse& v);
json::Value ToJson(const GitCredentialInfo& v);
json::Value ToJson(const GitCredentialListResponse& v);

}  // namespace kelvo::records
