/*
 * Holds the trial's fixed tables and the lookups over them. Each table is a function-local static,
 * built once on first use even with several threads calling, and handed out by const reference, so
 * references and pointers into it stay valid while the program runs. The package table and the
 * snapshot days work together: the day decides which of a package's two versions applies.
 */
#include "trial_data.h"

#include <algorithm>

namespace kelvo::trial {

const std::vector<CranPackage>& Catalogue() {
  // Equal versions mark a package that no snapshot changes. Imports come before suggests, and each
  // name in them has its own entry here.
  static const std::vector<CranPackage> kPackages = {
      {"cli", "3.6.3", "3.6.3", {}, {}},
      {"curl", "6.0.0", "6.0.1", {}, {}},
      {"data.table", "1.16.2", "1.16.4", {}, {}},
      {"dplyr", "1.1.4", "1.1.4", {"cli", "rlang", "tibble"}, {"knitr"}},
      {"ggplot2", "3.5.1", "3.5.2", {"cli", "gtable", "rlang", "scales"}, {"knitr"}},
      {"gtable", "0.3.6", "0.3.6", {"cli", "rlang"}, {}},
      {"jsonlite", "1.8.9", "1.9.0", {}, {}},
      {"knitr", "1.49", "1.49", {"xfun"}, {}},
      {"rlang", "1.1.4", "1.1.5", {}, {}},
      {"scales", "1.3.0", "1.3.0", {"cli", "rlang"}, {}},
      {"tibble", "3.2.1", "3.2.1", {"cli", "rlang"}, {}},
      {"xfun", "0.49", "0.50", {}, {}},
      {"xml2", "1.3.6", "1.3.7", {"cli", "rlang"}, {}},
  };
  return kPackages;
}

const CranPackage* FindCran(const std::string& name) {
  for (const auto& p : Catalogue())
    if (name == p.name) return &p;
  return nullptr;
}

const std::vector<std::string>& SnapshotDays() {
  // Keep these in ascending order: CranVersion takes the last as the day versions change.
  static const std::vector<std::string> kDays = {"2026-11-02", "2026-11-16", "2026-12-01", "2026-12-08"};
  return kDays;
}

std::string CranVersion(const CranPackage& p, const std::string& day) {
  // Comparing text works because "YYYY-MM-DD" sorts by date. For curl, "2026-12-01" gives 6.0.0
  // and "2026-12-08" gives 6.0.1.
  return day >= SnapshotDays().back() ? p.new_version : p.old_version;
}

const std::vector<SysReq>& SysReqs() {
  // Packages without system requirements have no entry.
  static const std::vector<SysReq> kReqs = {
      {"curl", {"libcurl4-openssl-dev"}}, {"xml2", {"libxml2-dev"}}, {"data.table", {"zlib1g-dev"}}};
  return kReqs;
}

const std::vector<BiocRelease>& BiocReleases() {
  // The flags are release, then devel: 3.20 is the release, 3.21 the devel one, and older entries
  // have neither.
  static const std::vector<BiocRelease> kReleases = {{"3.18", "4.3", false, false},
                                                     {"3.19", "4.4", false, false},
                                                     {"3.20", "4.4", true, false},
                                                     {"3.21", "4.5", false, true}};
  return kReleases;
}

const std::vector<Distro>& Distros() {
  static const std::vector<Distro> kDistros = {
      {"jammy", "linux", "Ubuntu 22.04 (Jammy)", "ubuntu", "22.04", true},
      {"noble", "linux", "Ubuntu 24.04 (Noble)", "ubuntu", "24.04", true},
      {"bookworm", "linux", "Debian 12 (Bookworm)", "debian", "12", true},
      {"rhel9", "linux", "Red Hat Enterprise Linux 9", "redhat", "9", true},
      {"windows", "windows", "Windows", "windows", "all", true}};
  return kDistros;
}

bool KnownDistro(const std::string& name) {
  // Matches the short name only: "jammy" is known, "Ubuntu 22.04 (Jammy)" is not.
  return std::any_of(Distros().begin(), Distros().end(), [&](const Distro& d) { return name == d.name; });
}

const std::vector<std::string>& DebugRegions() {
  static const std::vector<std::string> kRegions = {"build", "cache", "git", "router", "storage", "sync"};
  return kRegions;
}

}  // namespace kelvo::trial
