/*
 * Holds the package-building settings as plain records that the loading code fills. Numbers and
 * switches start at zero or false here, and the built-in defaults are applied separately. The only
 * logic is the test for local builds.
 */
#pragma once
// Building packages: builders, the local build system, binaries, Git builds and the launcher.
#include <cstdint>
#include <string>

#include "config/values.h"

namespace kelvo::config {

struct BinariesSection {
  std::string Distributions;
};

// Default_Builder and every Builder member.
struct BuilderConfig {
  bool EnablePackageBuilds = false;
  std::string DefaultOutputDir;
  std::string S3BucketPackagesURL;
  std::string S3BucketPackagesDir;
  std::string S3BucketBinariesURL;
  std::string S3BucketBinaries;
  std::string S3BucketBinariesDir;
  std::string S3BucketRegion;
  bool KubeEnabled = false;
  std::string KubeServer;
  std::string KubeToken;
  std::string KubeImageDefault;
  std::string KubeImages;
  std::string KubeCluster;
  // Floating point, so a fraction such as 0.5 can be given.
  double KubeDefaultCPU = 0;
  double KubeMaxCPU = 0;
  double KubeDefaultMem = 0;
  double KubeMaxMem = 0;
  int64_t KubeJobExpiry = 0;
  std::string KubeOS;
  bool KubePodCleanup = false;
  int64_t KubeWatchTimeout = 0;
  int64_t MaxJobConc = 0;

  // Kubernetes takes precedence: with both flags true the answer is false, just as it is when
  // package builds are off.
  bool LocalBuildsEnabled() const { return EnablePackageBuilds && !KubeEnabled; }
};

struct LocalBuilderSystemSection {
  std::string Name;
  std::string OS;
  std::string Distribution;
  std::string Release;
  bool Validate = false;
  std::string Architecture;
  VersionText RVersion;
  std::string Tag;
};

struct GitSection {
  std::string BuilderDir;
  Duration PollInterval;
  std::string TagMatching;
  int64_t BuildConcurrency = 0;
  int64_t BuildRetries = 0;
  bool AllowFileURLs = false;
  std::string OnTagDelete;
  bool ForceDescriptionVersion = false;
  bool AllowUnsandboxedGitBuilds = false;
};

struct LauncherSection {
  bool Disabled = false;
  std::string Address;
  uint32_t Port = 0;
  std::string ServerUser;
  std::string AdminGroup;
  bool DebugLogging = false;
  bool DisableSSL = false;
  std::string Key;
  std::string Certificate;
  std::string CACert;
  std::string CustomBin;
  // A plain integer without a unit type: the unit stands only in the name, seconds here and
  // minutes in the next field, so the two cannot be compared directly.
  int64_t RequestTimeoutSeconds = 0;
  int64_t TransportTimeoutMinutes = 0;
};

}  // namespace kelvo::config
