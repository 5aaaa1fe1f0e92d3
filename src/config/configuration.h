#pragma once
// The server's configuration as the tool reads it: every section and key of the server's file, in model
// order (the order of environment overrides). The sections are declared by group in the headers included
// below. A configuration is built, filled and then published in a Holder (config/holder.h), after which it
// is only read; a reload builds a new one. Built-in defaults come from NewDefaultConfiguration(); a
// default-constructed Configuration holds no defaults (all keys empty, zero or false).
#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "config/builds.h"
#include "config/database.h"
#include "config/diagnostics.h"
#include "config/environment.h"
#include "config/network.h"
#include "config/server.h"
#include "config/storage.h"
#include "config/sync.h"
#include "crypto/key_source.h"
#include "log/logger.h"

namespace kelvo::config {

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

// Every built-in default and the process's default logger. The temporary directory (TMPDIR) and the
// builders' Kubernetes token (VORLAN_PM_KUBE_TOKEN) come from `env`.
std::shared_ptr<Configuration> NewDefaultConfiguration(const EnvMap& env);

}  // namespace kelvo::config
