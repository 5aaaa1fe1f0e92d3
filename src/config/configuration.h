#pragma once
// The server's configuration as the tool reads it: every section and key of the server's file, in model
// order (the order of environment overrides). Installed once in the process-wide holder and never changed
// afterwards; readers take it through GetConfig(). Built-in defaults come from NewDefaultConfiguration();
// a default-constructed Configuration holds no defaults (all keys empty, zero or false).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/encrypted_string.h"
#include "config/values.h"
#include "crypto/key_source.h"
#include "log/logger.h"

namespace kelvo::config {

struct ServerSection {
  std::string DataDir;
  std::string DocsDir;
  std::string TempDir;
  Duration CacheTimeout;
  std::string LauncherDir;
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
  Duration MacroSweepInterval() const { return Duration(30 * kSecond); }
};

struct AuthenticationSection {
  bool APITokenAuth = false;
};

struct BinariesSection {
  std::string Distributions;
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
  double KubeDefaultCPU = 0;
  double KubeMaxCPU = 0;
  double KubeDefaultMem = 0;
  double KubeMaxMem = 0;
  int64_t KubeJobExpiry = 0;
  std::string KubeOS;
  bool KubePodCleanup = false;
  int64_t KubeWatchTimeout = 0;
  int64_t MaxJobConc = 0;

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

struct CacheSection {
  ByteSize ChunkSize;
};

struct APISection {
  int64_t MaxApiResults = 0;
  int64_t DefaultApiResultsLimit = 0;
};

struct HTTPSection {
  std::string Listen;
  bool NoWarning = false;
  bool ForceSecure = false;
};

struct HTTPSSection {
  std::string Listen;
  std::string Key;
  std::string Certificate;
  bool Permanent = false;
  TLSVersion MinimumTLS;
  TLSVersion MaximumTLS;
};

struct HttpRedirectSection {
  std::string Listen;
  std::string Target;
};

struct UsageDataSection {
  int64_t FlushInterval = 0;
};

struct MetricsSection {
  bool Enabled = false;
  std::string Listen;
  Duration ReadTimeout;
  Duration WriteTimeout;
};

struct TracingSection {
  bool Enabled = false;
  bool LogSpans = false;
  std::string Type;
  double Param = 0;
};

struct ManifestSection {
  std::string URL;
  std::string User;
  EncryptedString Password;
};

struct CRANSection {
  std::string SchemaVersion;
  ByteSize ManifestThreshold;
  std::string ManifestPinned;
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

struct DatabaseSection {
  std::string Provider;
  int64_t MaxIdleConnections = 0;
  int64_t MaxOpenConnections = 0;
  Duration ConnectionMaxLifetime;
  Duration ConnectionTimeout;
  std::string QueryLogFile;
  std::string MetricsQueryLogFile;
  bool SeedUsers = false;
  bool IgnoreSchemaDowngrade = false;
  int64_t DebugLocksStore = 0;
  int64_t SqlMaxVariables = 0;
  bool SchemaModifier = true;  // internal switch, not a key

  const std::string& GetProvider() const { return Provider; }
};

struct SqliteSection {
  std::string Dir;
  std::string Name;
  std::string Cache;
  int64_t BusyTimeout = 0;
  bool WriteAheadLogging = false;
};

struct PostgresSection {
  std::string URL;
  std::string UsageDataURL;
  EncryptedString Password;
  EncryptedString UsageDataPassword;
  bool OfflineOnUpgrade = false;
};

struct PostgresPoolSection {
  int64_t MaxOpenConnections = 0;
  Duration BusyTimeout;
};

struct ProxySection {
  std::string URL;
  std::string User;
  EncryptedString Password;
};

struct StorageSection {
  std::string Default;
  std::string Cache;
  std::string Packages;
  std::string CRAN;
  std::string Bioconductor;
  std::string PyPI;
  std::string Binaries;
  std::string Metrics;
  std::string Launcher;
};

struct StorageAuditSection {
  Duration CacheTimeout;
  bool Enabled = false;
};

struct StorageAlertConfig {
  std::string Threshold;
  std::string UIMessageType;
};

struct FileStorageConfig {
  std::string Location;
};

struct S3StorageConfig {
  std::string Bucket;
  std::string Prefix;
  std::string Profile;
  std::string Region;
  std::string KMSKeyID;
  std::string Endpoint;
  std::optional<bool> SkipValidation;
  std::optional<bool> DisableSSL;
  std::optional<bool> S3ForcePathStyle;
  std::optional<bool> EnableSharedConfig;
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

  std::vector<int64_t> List() const { return {Download, Sync}; }
};

struct PriorityConfig {
  int64_t MaxConcurrency = 0;
};

struct DebugSection {
  std::string DetectLeaks;
  DebugLogType Log;
  bool LogHeaders = false;
  bool Goroutines = false;
  bool Stacks = false;
  bool UiNoCache = false;
  std::string Listen;
  int64_t Mutex = 0;
  Duration ReadTimeout;
  Duration WriteTimeout;
  Duration GoroutineDumpInterval;
  bool FatalUnexpectedRecursion = false;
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
  int64_t RequestTimeoutSeconds = 0;
  int64_t TransportTimeoutMinutes = 0;
};

// Default_EvictionPolicy and every EvictionPolicy member.
struct EvictionPolicyConfig {
  Duration MaxAge;
  std::vector<std::string> Exceptions;
};

struct LoggingSection {
  bool Enabled = false;
  std::string SystemLog;
  LogLevel SystemLogLevel;
  LogFormat SystemLogFormat;
};

// Time of the last (re)load under its own lock; a copy gets a fresh lock.
class ReloadStamp {
 public:
  ReloadStamp() = default;
  ReloadStamp(const ReloadStamp& other) : time_(other.Get()) {}
  ReloadStamp& operator=(const ReloadStamp& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }
  void Set(std::chrono::system_clock::time_point t) {
    std::unique_lock lock(mu_);
    time_ = t;
  }
  std::chrono::system_clock::time_point Get() const {
    std::shared_lock lock(mu_);
    return time_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::chrono::system_clock::time_point time_{};
};

class Configuration {
 public:
  ServerSection Server;
  AuthenticationSection Authentication;
  BinariesSection Binaries;
  ClusterSection Cluster;
  MigrationSection Migration;
  BuilderConfig Default_Builder;
  std::map<std::string, BuilderConfig> Builder;
  LocalBuilderSystemSection LocalBuilderSystem;
  CacheSection Cache;
  APISection API;
  HTTPSection HTTP;
  HTTPSSection HTTPS;
  HttpRedirectSection HttpRedirect;
  UsageDataSection UsageData;
  MetricsSection Metrics;
  TracingSection Tracing;
  ManifestSection Manifest;
  CRANSection CRAN;
  DistrosSection Distros;
  SystemRequirementsSection SystemRequirements;
  BioconductorSection Bioconductor;
  PyPISection PyPI;
  GitSection Git;
  DatabaseSection Database;
  SqliteSection Sqlite;
  PostgresSection Postgres;
  PostgresPoolSection PostgresPool;
  ProxySection Proxy;
  StorageSection Storage;
  StorageAuditSection StorageAudit;
  std::map<std::string, StorageAlertConfig> StorageAlerts;
  std::map<std::string, FileStorageConfig> FileStorage;
  std::map<std::string, S3StorageConfig> S3Storage;
  SwaggerSection Swagger;
  PrioritiesSection Priorities;
  std::map<std::string, PriorityConfig> Priority;
  DebugSection Debug;
  LauncherSection Launcher;
  EvictionPolicyConfig Default_EvictionPolicy;
  std::map<std::string, EvictionPolicyConfig> EvictionPolicy;
  LoggingSection Logging;

  const std::string& SourceFile() const { return source_file_; }
  void SetSourceFile(std::string path) { source_file_ = std::move(path); }
  log::Logger* GetLogger() const { return logger_; }
  void SetLogger(log::Logger* logger) { logger_ = logger; }
  // The encryption key once the encrypt setup has run; null before. Held process-wide by crypto.
  std::shared_ptr<const crypto::Key> EncryptionKey() const { return crypto::InstalledKey(); }
  void touchLastReload() { last_reload_.Set(std::chrono::system_clock::now()); }
  std::chrono::system_clock::time_point LastReload() const { return last_reload_.Get(); }

 private:
  std::string source_file_;
  log::Logger* logger_ = nullptr;
  ReloadStamp last_reload_;
};

// Every built-in default and the process's default logger.
std::shared_ptr<Configuration> NewDefaultConfiguration();

}  // namespace kelvo::config
