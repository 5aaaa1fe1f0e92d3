#pragma once
// Checkpoints, binary builds and what the job launcher recorded, as the server exchanges them.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

struct CheckpointRecord {
  uint64_t Id = 0;         // "id"
  uint64_t SourceId = 0;   // "source_id"
  std::string Guid;        // "guid": the checkpoint identifier users type
  NullTime Completed;      // "completed"
  std::string Version;     // "version"
  NullTime PublishedFrom;  // "published_from"
  NullTime PublishedTo;    // "published_to"
};

struct CheckpointBuildResult {
  uint64_t MacroTxId = 0;             // "macro_tx_id": the checkpoint's transaction
  std::vector<std::string> Packages;  // "packages": added in the checkpoint
  std::vector<std::string> RevDeps;   // "rev_deps": packages that depend on them
};

struct PackageBuildPayload {
  NullInt64 RepoId;                   // "repo_id"
  std::vector<std::string> Packages;  // "packages"
  std::string RVersion;               // "r_version"
  uint64_t MacroTx = 0;               // "macro_tx": 0 for none
  std::string OutputDir;              // "output_dir": local job launcher
  std::string BuildImage;             // "build_image": Kubernetes
  std::string OutputBucket;           // "output_bucket": Kubernetes
  std::string OutputBucketDir;        // "output_bucket_dir": Kubernetes
  bool NoCache = false;               // "no_cache"
  std::string BuilderName;            // "builder_name"
  bool Debug = false;                 // "debug"
  bool Preserve = false;              // "preserve"
};

// Written in JSON as its name; a name the tool does not know reads as "unknown".
struct BuildStatus {
  int16_t value = 0;
  static constexpr int16_t kUnsubmitted = 0, kFailed = 1, kSkipped = 2, kSucceeded = 3, kUnknown = 4,
                           kCached = 5;
  std::string String() const;  // "" outside 0 to 5
};

struct BuildResult {
  std::string Package;       // "package"
  BuildStatus Status;        // "build_status"
  NullInt16 ExitCode;        // "exit_code"
  int64_t DurationNsec = 0;  // "duration_nsec"
  std::string Artifact;      // "artifact": path of the binary
  std::string LogFile;       // "log_file": path of the build log
};

struct BuildSettingsResult {
  std::string RVersion;  // "r_version"
};

struct LauncherQueueFailureResult {
  bool Done = false;  // "done": the job has finished
  std::string Error;  // "error": the failure the launcher recorded, empty if none
};

Result<void> FromJson(const nlohmann::json& v, CheckpointRecord& out);
Result<void> FromJson(const nlohmann::json& v, CheckpointBuildResult& out);
// Only a JSON string is accepted.
Result<void> FromJson(const nlohmann::json& v, BuildStatus& out);
Result<void> FromJson(const nlohmann::json& v, BuildResult& out);
Result<void> FromJson(const nlohmann::json& v, BuildSettingsResult& out);
Result<void> FromJson(const nlohmann::json& v, LauncherQueueFailureResult& out);

json::Value ToJson(const CheckpointRecord& v);
json::Value ToJson(const CheckpointBuildResult& v);
json::Value ToJson(const PackageBuildPayload& v);
json::Value ToJson(const BuildStatus& v);
json::Value ToJson(const BuildResult& v);
json::Value ToJson(const BuildSettingsResult& v);
json::Value ToJson(const LauncherQueueFailureResult& v);

}  // namespace kelvo::records
