#pragma once
// The server's configuration as the tool reads it. Installed once in the process-wide holder and never
// changed afterwards; readers take it through GetConfig().
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>

#include "log/logger.h"

namespace kelvo::config {

struct ServerSection {
  std::string DataDir = "/var/lib/vorlan-pm";
  std::string SockFileDir = "/var/run/vorlan-pm";
  std::string PIDFileDir;
  std::string EncryptionKeyPath;

  std::string GetSockFilePath() const;  // cleaned SockFileDir + "/vorlan-pm.sock"
  std::string GetPIDFilePath() const;   // cleaned PIDFileDir + "/vorlan-pm.pid"
};

struct DatabaseSection {
  std::string Provider = "sqlite3";
};

class Configuration {
 public:
  ServerSection Server;
  DatabaseSection Database;

  const std::string& SourceFile() const { return source_file_; }
  void SetSourceFile(std::string path) { source_file_ = std::move(path); }
  log::Logger* GetLogger() const { return logger_; }
  void SetLogger(log::Logger* logger) { logger_ = logger; }
  void touchLastReload();
  std::chrono::system_clock::time_point LastReload() const;

 private:
  std::string source_file_;
  log::Logger* logger_ = nullptr;
  mutable std::shared_mutex reload_mu_;
  std::chrono::system_clock::time_point last_reload_{};
};

// Every built-in default and the process's default logger.
std::shared_ptr<Configuration> NewDefaultConfiguration();

}  // namespace kelvo::config
