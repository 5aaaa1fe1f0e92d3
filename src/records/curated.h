#pragma once
// The requests and answers of the curated-CRAN add and update operations.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "records/package.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

struct CuratedCranAddPayload {
  // "transaction": a YYYY-MM-DD date or a transaction number; empty: the server chooses.
  std::string Transaction;
  std::vector<std::string> Packages;  // "packages"
  bool DryRun = false;                // "dryrun"
  bool Suggests = false;              // "suggests"
};

struct CuratedCranAddResponse {
  uint64_t Id = 0;               // "id"
  std::string Transaction;       // "transaction": the snapshot to pass when committing
  CuratedCranPackages Packages;  // "packages", dependencies included
  std::string ResultMessage;     // "result_message"
  bool DryRun = false;           // "dryrun"
};

struct CuratedCranUpdatePayload {
  std::string Transaction;  // "transaction"
  bool DryRun = false;      // "dryrun"
};

struct CuratedCranUpdateResponse {
  std::string Transaction;                // "transaction"
  bool CranUpdateAvailable = false;       // "cran_update_available"
  CuratedCranPackages PackagesToInstall;  // "packages_to_install"
  CuratedCranPackages PackagesToArchive;  // "packages_to_archive"
  std::string ResultMessage;              // "result_message"
  bool DryRun = false;                    // "dryrun"
};

Result<void> FromJson(const nlohmann::json& v, CuratedCranAddPayload& out);
Result<void> FromJson(const nlohmann::json& v, CuratedCranAddResponse& out);
Result<void> FromJson(const nlohmann::json& v, CuratedCranUpdatePayload& out);
Result<void> FromJson(const nlohmann::json& v, CuratedCranUpdateResponse& out);

json::Value ToJson(const CuratedCranAddPayload& v);
json::Value ToJson(const CuratedCranAddResponse& v);
json::Value ToJson(const CuratedCranUpdatePayload& v);
json::Value ToJson(const CuratedCranUpdateResponse& v);

}  // namespace kelvo::records
