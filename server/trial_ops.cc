// Server operations: status, nodes, going offline and online, reloading, debug regions.
#include <algorithm>

#include "trial_model.h"

namespace kelvo::trial {

Reply TrialModel::Status(Ctx&) {
  J distros = J::array();
  // sysReqs is worked out here, true when os is exactly "linux", while hidden and official_kelvo
  // are the same for each distro listed.
  for (const Distro& d : Distros())
    distros.push_back({{"name", d.name},
                       {"os", d.os},
                       {"binaryDisplay", d.display},
                       {"binaryURL", d.name},
                       {"display", d.display},
                       {"distribution", d.distribution},
                       {"release", d.release},
                       {"sysReqs", std::string(d.os) == "linux"},
                       {"binaries", d.binaries},
                       {"hidden", false},
                       {"official_kelvo", true}});
  J bioc = J::array();
  for (const auto& b : BiocReleases())
    bioc.push_back(
        {{"bioc_version", b.version}, {"r_version", b.r_version}, {"cran_snapshot", "2026-12-01"}});
  return Json({{"version", kServerVersion},
               {"build_date", "2026-12-01T00:00:00Z"},
               {"metrics_enabled", false},
               {"r_configured", true},
               {"binaries_enabled", true},
               {"display_ash", false},
               {"custom_home", false},
               {"ga_id", ""},
               {"distros", distros},
               {"cran_repo", "cran"},
               {"bioc_versions", bioc},
               {"r_versions", {"4.4.2", "4.3.3"}}});
}

Reply TrialModel::Hup(Ctx&) {
  return NoContent();
}

Reply TrialModel::Offline(Ctx&) {
  // The same flag serves the cluster-wide calls, and Nodes reports it as the node's mode. Status
  // does not reflect it.
  offline_ = true;
  return NoContent();
}

Reply TrialModel::Online(Ctx&) {
  offline_ = false;
  return NoContent();
}

Reply TrialModel::Evict(Ctx&) {
  return NoContent();
}

Reply TrialModel::Nodes(Ctx&) {
  return Json(J::array({{{"id", 1},
                         {"hostname", "trial-node"},
                         {"ip", "127.0.0.1"},
                         {"heartbeat", Rfc3339(Now())},
                         {"mode", offline_ ? "offline" : "online"},
                         {"version", kServerVersion}}}));
}

// The one node is "trial-node".
std::optional<Reply> TrialModel::UnknownNode(Ctx& c) const {
  // A missing or empty node list refuses nothing, so the callers go on and switch the one node.
  // The first name other than "trial-node" ends the check.
  for (const auto& v : c.Body().value("nodes", nlohmann::json::array()))
    if (v.get<std::string>() != "trial-node") return Error(4, "Unknown node '" + v.get<std::string>() + "'.");
  return std::nullopt;
}

Reply TrialModel::ClusterOffline(Ctx& c) {
  // Checked before the flag is set, so a request that mixes a known and an unknown node leaves the
  // mode as it was.
  if (auto refused = UnknownNode(c)) return *refused;
  offline_ = true;
  return Json({{"timed_out", false}});
}

Reply TrialModel::ClusterOnline(Ctx& c) {
  if (auto refused = UnknownNode(c)) return *refused;
  offline_ = false;
  return Json({{"timed_out", false}});
}

Reply TrialModel::DebugLogger(Ctx& c) {
  auto b = c.Body();
  std::string action = Str(b, "action");
  std::vector<std::string> regions;
  if (auto r = b.find("regions"); r != b.end() && r->is_array())
    for (const auto& v : *r) regions.push_back(v.get<std::string>());
  const auto& known = DebugRegions();
  // All names are checked before any is applied, so one unknown region refuses the whole request
  // and leaves debug_regions_ unchanged.
  for (const auto& r : regions)
    if (std::find(known.begin(), known.end(), r) == known.end())
      return Error(14, "Unknown debug region '" + r + "'.");
  // Activating an active region or deactivating an inactive one has no effect, since
  // debug_regions_ keeps each name once. "show" falls through to the reply; other actions are
  // refused.
  if (action == "activate")
    debug_regions_.insert(regions.begin(), regions.end());
  else if (action == "deactivate")
    for (const auto& r : regions) debug_regions_.erase(r);
  else if (action != "show")
    return Error(14);
  J out = J::object();
  // Built from the known regions after the change, not from those requested: activating one region
  // returns the full list, with true for it and for those already active.
  for (const auto& r : known) out[r] = debug_regions_.count(r) > 0;
  return Json(out);
}

}  // namespace kelvo::trial
