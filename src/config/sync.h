/*
 * Plain data holders with public fields and no checks of their own. Flags and integers carry
 * initialisers and the strings start out empty, so a section that nobody filled in reads as false,
 * zero or blank.
 */
#pragma once
// Where packages come from: the sync service's manifests for CRAN, Bioconductor and PyPI, the distributions
// and the system requirements.
#include <cstdint>
#include <string>
#include <vector>

#include "config/encrypted_string.h"
#include "config/values.h"

namespace kelvo::config {

struct ManifestSection {
  std::string URL;
  std::string User;
  // Kept in its own type, unlike the two plain strings above, so code that needs it has to go
  // through EncryptedString.
  EncryptedString Password;
};

struct CRANSection {
  std::string SchemaVersion;
  // Counts bytes; size units are powers of 1024, so "10MB" is read as 10485760.
  ByteSize ManifestThreshold;
  std::string ManifestPinned;
  // Without the initialiser a default-initialised section would hold an indeterminate number here.
  int64_t ForceMajorVersion = 0;
  std::string LimitMinorVersion;
  bool AllowRedirect = false;
  std::string RetainFetchedPackages;
  std::string ManifestURL;
  std::string BindexURL;
  std::string SyncSchedule;
  std::string SyncMode;
  Duration CRANTimeout;
  Duration FetchTimeout;
  bool FutureMigrator = false;
  std::string Binaries;
};

struct DistrosSection {
  std::string Version;
  Duration FetchTimeout;
  int64_t Retries = 0;
  bool AutoUpdate = false;
  // Fixed in nanoseconds when the text is read: "7d" is measured against the calendar once, at
  // that moment.
  Duration RefreshInterval;
};

struct SystemRequirementsSection {
  bool SyncSystemReqs = false;
  std::string SystemReqsSchemaVersion;
};

struct BioconductorSection {
  std::string SchemaVersion;
  ByteSize ManifestThreshold;
  std::string ManifestPinned;
  int64_t ForceMajorVersion = 0;
  std::string LimitMinorVersion;
  bool AllowRedirect = false;
  std::string RetainFetchedPackages;
  std::string ManifestURL;
  std::string SyncSchedule;
  std::vector<std::string> EnabledVersions;
  Duration Timeout;
  Duration FetchTimeout;
  bool FutureMigrator = false;
};

struct PyPISection {
  std::string SchemaVersion;
  ByteSize ManifestThreshold;
  std::string ManifestPinned;
  int64_t ForceMajorVersion = 0;
  std::string LimitMinorVersion;
  std::string ManifestURL;
  bool AllowRedirect = false;
  Duration Timeout;
  std::string RetainFetchedPackages;
  std::string SyncSchedule;
  int64_t DownloadConcurrency = 0;
  int64_t DownloadRetryLimit = 0;
  Duration FetchTimeout;
  Duration PauseTime;
  int64_t RecordInsertPauseCount = 0;
  bool FutureMigrator = false;
};

}  // namespace kelvo::config
