/*
 * Fills a status record, with its distributions, from JSON by looking up one key at a time, and
 * writes a single distribution back out. Decoding returns nothing, so a caller cannot learn that a
 * member was skipped.
 */
#include "records/status.h"

namespace kelvo::records {

void FromJson(const nlohmann::json& j, Distro& d) {
  json::Get(j, "name", d.Name);
  json::Get(j, "os", d.OS);
  json::Get(j, "binaryDisplay", d.BinaryDisplay);
  json::Get(j, "binaryURL", d.BinaryUrl);
  json::Get(j, "display", d.Display);
  json::Get(j, "distribution", d.Distribution);
  json::Get(j, "release", d.Release);
  json::Get(j, "sysReqs", d.SysReqsEnabled);
  json::Get(j, "binaries", d.BinariesEnabled);
  json::Get(j, "hidden", d.Hidden);
  json::Get(j, "official_kelvo", d.OfficialKelvo);
}

void FromJson(const nlohmann::json& j, Status& s) {
  json::Get(j, "version", s.Version);
  json::Get(j, "build_date", s.BuildDate);
  json::Get(j, "metrics_enabled", s.MetricsEnabled);
  json::Get(j, "r_configured", s.RConfigured);
  json::Get(j, "binaries_enabled", s.BinariesEnabled);
  json::Get(j, "display_ash", s.DisplayASH);
  json::Get(j, "custom_home", s.CustomHome);
  json::Get(j, "ga_id", s.GATrackingId);
  // Entries are appended and the list is not cleared first, so decoding into a record that already
  // holds distributions adds to them. A missing or non-array value leaves the list as it was.
  if (const auto* v = json::Find(j, "distros"); v && v->is_array()) {
    for (const auto& e : *v) FromJson(e, s.BinaryDistros.emplace_back());
  }
  json::Get(j, "cran_repo", s.CRANRepo);
  if (const auto* v = json::Find(j, "bioc_versions"); v && v->is_array()) {
    for (const auto& e : *v) {
      auto& b = s.BiocVersions.emplace_back();
      json::Get(e, "bioc_version", b.BiocVersion);
      json::Get(e, "r_version", b.RVersion);
      json::Get(e, "cran_snapshot", b.CRANSnapshot);
    }
  }
  // Elements that are not strings are dropped: ["4.2", 7, "4.3"] adds two versions.
  if (const auto* v = json::Find(j, "r_versions"); v && v->is_array()) {
    for (const auto& e : *v)
      if (e.is_string()) s.RVersions.push_back(e.get<std::string>());
  }
}

// The keys are spelled out here and again in FromJson, so a new or renamed member has to change in
// both.
json::Value ToJson(const Distro& d) {
  json::Value v = json::Value::object();
  v["name"] = d.Name;
  v["os"] = d.OS;
  v["binaryDisplay"] = d.BinaryDisplay;
  v["binaryURL"] = d.BinaryUrl;
  v["display"] = d.Display;
  v["distribution"] = d.Distribution;
  v["release"] = d.Release;
  v["sysReqs"] = d.SysReqsEnabled;
  v["binaries"] = d.BinariesEnabled;
  v["hidden"] = d.Hidden;
  v["official_kelvo"] = d.OfficialKelvo;
  return v;
}

}  // namespace kelvo::records
