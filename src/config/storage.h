/*
 * Holds the storage settings as plain records without behaviour, to be filled from outside.
 */
#pragma once
// Storage: classes and their locations, audits and alerts, file and S3 storage, eviction.
#include <optional>
#include <string>
#include <vector>

#include "config/values.h"

namespace kelvo::config {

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
  // Optional so that a setting left out can be told from one set to false; a plain bool would lose
  // that.
  std::optional<bool> SkipValidation;
  std::optional<bool> DisableSSL;
  std::optional<bool> S3ForcePathStyle;
  std::optional<bool> EnableSharedConfig;
};

// Default_EvictionPolicy and every EvictionPolicy member.
struct EvictionPolicyConfig {
  // A member the reader creates starts as a copy of the default record: with 30d there and only
  // Exceptions set on the member, its MaxAge stays 30d.
  Duration MaxAge;
  std::vector<std::string> Exceptions;
};

}  // namespace kelvo::config
