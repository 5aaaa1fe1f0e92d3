/*
 * Holds settings as plain records that can be copied whole, one type for each section. Numbers and
 * flags start at zero or false; the built-in defaults are set from the model description, so a
 * record created alone does not carry them. Apart from values derived on request, as in
 * ServerSection and PrioritiesSection, the types hold data only.
 */
#pragma once
// The server's own sections: paths and serving, API limits, cluster timing, priorities.
#include <cstdint>
#include <string>
#include <vector>

#include "config/values.h"

namespace kelvo::config {

struct ServerSection {
  // Base of ServiceModePath; when empty, that path is relative.
  std::string DataDir;
  std::string DocsDir;
  std::string TempDir;
  Duration CacheTimeout;
  // Base of all the Launcher paths below, which become relative when it is empty.
  std::string LauncherDir;
  // The file name is an alias that replaces the model name there, while environment variables go
  // by the model name, RVersions.
  std::vector<std::string> RVersions;  // "RVersion" in the file
  std::string Address;
  std::string ServerName;
  Duration ReadTimeout;
  std::vector<std::string> CustomHeaders;  // "CustomHeader" in the file
  bool HideVersion = false;
  std::string LandingPage;
  std::string GATrackingId;
  bool ContentTypeSniffing = false;
  std::string AccessLog;
  std::string AccessLogFormat;
  std::string ServiceLog;
  std::string FrameOptionsUI;
  std::string HostName;
  bool EnableShutdown = false;
  std::string SockFileDir;
  std::string PIDFileDir;
  bool UsageDataEnabled = false;
  int64_t UsageDataRetention = 0;
  std::string UsageDataSchedule;
  bool DisableRDSCompression = false;
  std::string EncryptionKeyPath;
  bool EnablePackageDownloads = false;
  bool DisplayASH = false;
  int64_t PackageCacheSize = 0;
  Duration PackageCacheLife;
  MemoryCacheSizeSetting MemoryCacheSize;
  Duration MemoryCacheLife;
  Duration MacroSweepAge;
  std::string EvictedStorageClasses;
  Duration EvictionInterval;
  std::string EvictionSweepSchedule;
  std::string PackagesEvictionSchedule;
  ByteSize ChunkLimit;
  ByteSize ChunkSize;
  int64_t PackageRewriteCompressionLevel = 0;
  ByteSize PackageRewriteBufferSize;
  bool LegacyCalendarTransactionURL = false;

  std::string GetSockFilePath() const;  // cleaned SockFileDir + "/vorlan-pm.sock"
  std::string GetPIDFilePath() const;   // cleaned PIDFileDir + "/vorlan-pm.pid"
  std::string ServiceModePath() const;
  std::string LauncherConfigFile() const;
  std::string LauncherSecureCookieKeyFile() const;
  std::string LauncherLocalPluginConfigFile() const;
  std::string LauncherKubePluginConfigFile(const std::string& cluster) const;
  std::string LauncherKubeProfileConfigFile(const std::string& cluster) const;
  std::string LauncherCustomLogsDir() const;
  // Fixed at 30 seconds and not a setting, unlike MacroSweepAge.
  Duration MacroSweepInterval() const { return Duration(30 * kSecond); }
};

struct AuthenticationSection {
  bool APITokenAuth = false;
};

struct ClusterSection {
  Duration FollowerTimeout;
  Duration Ping;
  Duration Sweep;
  Duration MaxPingAge;
};

struct MigrationSection {
  bool EnableMixedClassMigration = false;
};

struct CacheSection {
  // Separate from ServerSection::ChunkSize: setting one leaves the other as it is.
  ByteSize ChunkSize;
};

struct APISection {
  int64_t MaxApiResults = 0;
  int64_t DefaultApiResultsLimit = 0;
};

struct UsageDataSection {
  int64_t FlushInterval = 0;
};

struct SwaggerSection {
  bool Enabled = false;
  std::string Host;
  bool HTTP = false;
  bool HTTPS = false;
  std::string Description;
  std::string Version;
};

struct PrioritiesSection {
  int64_t Download = 0;
  int64_t Sync = 0;

  // The order is fixed, Download before Sync: with Download 2 and Sync 1 the result is {2, 1}. A
  // priority added to the section must be added here too.
  std::vector<int64_t> List() const { return {Download, Sync}; }
};

struct PriorityConfig {
  int64_t MaxConcurrency = 0;
};

}  // namespace kelvo::config
