#pragma once
// The trial's fixed data: the CRAN catalogue and its snapshot days, system requirements, Bioconductor
// releases, distributions and debug regions.
#include <string>
#include <vector>

namespace kelvo::trial {

inline constexpr const char* kServerVersion = "2026.12.0";

// A CRAN package as the trial's snapshots know it: its version before and from NewVersionsFrom().
struct CranPackage {
  const char* name;
  const char* old_version;
  const char* new_version;
  std::vector<const char*> imports, suggests;
};
const std::vector<CranPackage>& Catalogue();
const CranPackage* FindCran(const std::string& name);
// Snapshot days of the trial's CRAN mirror; versions change on the last one.
const std::vector<std::string>& SnapshotDays();
std::string CranVersion(const CranPackage& p, const std::string& day);

struct SysReq {
  const char* name;
  std::vector<const char*> packages;
};
const std::vector<SysReq>& SysReqs();

struct BiocRelease {
  const char* version;
  const char* r_version;
  bool release, devel;
};
const std::vector<BiocRelease>& BiocReleases();

// A distribution the server builds binaries for.
struct Distro {
  const char *name, *os, *display, *distribution, *release;
  bool binaries;
};
const std::vector<Distro>& Distros();
bool KnownDistro(const std::string& name);

const std::vector<std::string>& DebugRegions();

}  // namespace kelvo::trial
