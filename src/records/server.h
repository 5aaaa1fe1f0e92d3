#pragma once
// Cluster nodes, cluster mode requests and the debug-region request, as the server's operation endpoints use
// them.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// Body of the cluster offline and online requests.
struct ModeRequest {
  int Timeout = 0;                 // "timeout": seconds the server waits for the nodes
  std::vector<std::string> Nodes;  // "nodes": host names
};

struct ModeRequestResult {
  bool TimedOut = false;  // "timed_out": not every node changed mode in time
};

struct ClusterNodeRecord {
  uint64_t Id = 0;       // "id"
  std::string Hostname;  // "hostname"
  std::string IP;        // "ip"
  NullTime Heartbeat;    // "heartbeat"
  std::string Mode;      // "mode", as the server words it
  std::string Version;   // "version"
};

// Body of the debug-region request.
struct LogCfgPayload {
  std::string Action;                               // "action": "show", "activate" or "deactivate"
  std::optional<std::vector<std::string>> Regions;  // "regions": null when none are given
};

Result<void> FromJson(const nlohmann::json& v, ModeRequestResult& out);
Result<void> FromJson(const nlohmann::json& v, ClusterNodeRecord& out);

json::Value ToJson(const ModeRequest& v);
json::Value ToJson(const ModeRequestResult& v);
json::Value ToJson(const ClusterNodeRecord& v);
json::Value ToJson(const LogCfgPayload& v);

}  // namespace kelvo::records
