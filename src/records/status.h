#pragma once
// The server status record and the distributions it lists.
#include <string>
#include <vector>

#include "util/json.h"

namespace kelvo::records {

struct Distro {
  std::string Name;              // "name"
  std::string OS;                // "os"
  std::string BinaryDisplay;     // "binaryDisplay"
  std::string BinaryUrl;         // "binaryURL"
  std::string Display;           // "display"
  std::string Distribution;      // "distribution"
  std::string Release;           // "release"
  bool SysReqsEnabled = false;   // "sysReqs"
  bool BinariesEnabled = false;  // "binaries"
  bool Hidden = false;           // "hidden"
  bool OfficialKelvo = false;    // "official_kelvo"
};

struct BiocVersion {
  std::string BiocVersion;   // "bioc_version"
  std::string RVersion;      // "r_version"
  std::string CRANSnapshot;  // "cran_snapshot"
};

struct Status {
  std::string Version;                    // "version"
  std::string BuildDate;                  // "build_date"
  bool MetricsEnabled = false;            // "metrics_enabled"
  bool RConfigured = false;               // "r_configured"
  bool BinariesEnabled = false;           // "binaries_enabled"
  bool DisplayASH = false;                // "display_ash"
  bool CustomHome = false;                // "custom_home"
  std::string GATrackingId;               // "ga_id"
  std::vector<Distro> BinaryDistros;      // "distros"
  std::string CRANRepo;                   // "cran_repo"
  std::vector<BiocVersion> BiocVersions;  // "bioc_versions"
  std::vector<std::string> RVersions;     // "r_versions"
};

// Decoding is lenient: members of the wrong type are skipped, unknown keys ignored, keys matched ignoring
// case.
void FromJson(const nlohmann::json& j, Distro& out);
void FromJson(const nlohmann::json& j, Status& out);
json::Value ToJson(const Distro& d);

}  // namespace kelvo::records
