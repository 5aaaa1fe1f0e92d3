/*
 * Holds the database settings as plain records: times as Duration, counts as integers that start
 * at zero until defaults are applied. The connection pool has general limits and a separate
 * PostgreSQL record.
 */
#pragma once
// The database: provider and pool, SQLite and PostgreSQL.
#include <cstdint>
#include <string>

#include "config/encrypted_string.h"
#include "config/values.h"

namespace kelvo::config {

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
  // The text member holds the value as written, possibly encrypted; code that needs the password
  // has to go through TryDecrypt.
  EncryptedString Password;
  EncryptedString UsageDataPassword;
  bool OfflineOnUpgrade = false;
};

struct PostgresPoolSection {
  int64_t MaxOpenConnections = 0;
  Duration BusyTimeout;
};

}  // namespace kelvo::config
