#pragma once
// Synchronisation and system-requirement records: the start request and its answers, the progress records
// of one sync, and the requirement listing of a repository.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "records/time.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

struct SyncPayload {
  std::string Pin;         // "pin": snapshot to pin the sync to; empty for the newest
  std::string SourceName;  // "source_name": Bioconductor source; empty for all
};

// One source concerned by a start request.
struct SyncStartResult {
  std::string Err;              // "error": non-empty when this source's sync could not start
  uint64_t SourceId = 0;        // "source_id"
  std::string SourceName;       // "source_name"
  std::string ProgressGuid;     // "progress_guid": empty when there is nothing to watch
  bool StartedNewSync = false;  // "started_new_sync": false when one was already running
};

// One progress record of a sync handle.
struct SyncStatsRecord {
  uint64_t Id = 0;                                // "id"
  uint64_t SourceId = 0;                          // "source_id"
  std::string ProgressGuid;                       // "progress_guid"
  std::string CheckpointGuid;                     // "checkpoint_guid"
  uint64_t CheckpointId = 0;                      // "checkpoint_id"
  Time Started;                                   // "started"
  NullTime Completed;                             // "completed"; null while running
  uint16_t Stage = 0;                             // "stage"
  NullString Error;                               // "error"
  int64_t DoneRecords = 0, TotalRecords = 0;      // "done_records", "total_records"
  int64_t TotalSnapshots = 0, DoneSnapshots = 0;  // "total_snapshots", "done_snapshots"
  int64_t TotalInserts = 0, DoneInserts = 0;      // "total_inserts", "done_inserts"
  int64_t TotalDeletes = 0, DoneDeletes = 0;      // "total_deletes", "done_deletes"
  int64_t TotalMacros = 0, DoneMacros = 0;        // "total_macros", "done_macros"
  int64_t TotalUpdates = 0, DoneUpdates = 0;      // "total_updates", "done_updates"
};

struct ExtraCommand {
  std::string Script;   // "script", left out when empty
  std::string Command;  // "command", left out when empty
  // "cmd_<command>", else "scr_<script>", else "".
  std::string Name() const;
};

struct SystemReqs {
  std::vector<std::string> SystemPackages;  // "packages", left out when empty
  std::vector<std::string> InstallScripts;  // "install_scripts", left out when empty
  std::vector<ExtraCommand> PreCommands;    // "pre_install", left out when empty
  std::vector<ExtraCommand> PostCommands;   // "post_install", left out when empty
  bool Empty() const {
    return SystemPackages.empty() && InstallScripts.empty() && PreCommands.empty() && PostCommands.empty();
  }
};

struct RepoSystemReqs {
  std::string PackageName;  // "name"
  SystemReqs Requirements;  // "requirements"
};

struct RepoSystemReqsResult {
  std::vector<RepoSystemReqs> Requirements;  // "requirements"
};

// The members of a listed package that the package listings show.
struct PackageListing {
  uint64_t Id = 0;      // "id"
  std::string Name;     // "name"
  std::string Version;  // "version"
};

// Reads a package list answer straight into listings, without building its document: the other members are
// skipped, so a long list costs little more than its text. Keys match ignoring case; a member of another type
// leaves its zero value; an answer that is not a JSON list gives an empty one.
std::vector<PackageListing> DecodePackageListing(std::string_view body);

// Decoding fills every member it can read and returns the first problem.
Result<void> FromJson(const nlohmann::json& v, SyncStartResult& out);
Result<void> FromJson(const nlohmann::json& v, SyncStatsRecord& out);
Result<void> FromJson(const nlohmann::json& v, ExtraCommand& out);
Result<void> FromJson(const nlohmann::json& v, SystemReqs& out);
Result<void> FromJson(const nlohmann::json& v, RepoSystemReqs& out);
Result<void> FromJson(const nlohmann::json& v, RepoSystemReqsResult& out);

json::Value ToJson(const SyncPayload& v);
json::Value ToJson(const SyncStartResult& v);
json::Value ToJson(const SyncStatsRecord& v);
json::Value ToJson(const ExtraCommand& v);
json::Value ToJson(const SystemReqs& v);
json::Value ToJson(const RepoSystemReqs& v);

}  // namespace kelvo::records
