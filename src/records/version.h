#pragma once
// Version numbers: package and R versions (numbers separated by "." or "-"), versions of the mirrored
// metadata feed (schema.major.minor, separated by "/" or "."), and Bioconductor releases. Versions keep the
// text they were made from, so printing gives back exactly what was read.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

struct Version {
  std::string Raw;
  int64_t Major = 0, Minor = 0, Patch = 0, Rev = 0;
  std::vector<int64_t> Parts;
  bool Set = false;

  // Fills the numbers from Raw; leaves Set alone. Fails on white space in a field or a number out of range.
  Result<void> Parse();
  const std::string& String() const { return Raw; }
  std::string Short() const;  // "%d.%d" of Major and Minor
  // Same text and same Set; the numbers are not compared.
  bool Equals(const Version& o) const { return Raw == o.Raw && Set == o.Set; }
  // Replaces the whole value by the text, parsed and set when non-empty.
  Result<void> UnmarshalText(std::string_view text);
};

// "" gives an unset version and no error; a parse error gives an unset, empty version and the error.
Result<Version> ParseNewVersion(std::string_view text);
Version NewVersion(int64_t major, int64_t minor, int64_t patch);
// 1, 0 or -1. Lists shorter than four numbers are zero-extended to five; equal numbers fall back to the text.
int CompareVersions(const Version& a, const Version& b);

struct ManifestVersion {
  std::string Raw;
  int64_t Schema = 0, Major = 0, Minor = 0;
  std::vector<int64_t> Parts;
  bool Set = false;

  Result<void> Parse();
  const std::string& String() const { return Raw; }
  bool Equals(const ManifestVersion& o) const { return Raw == o.Raw && Set == o.Set; }
  // All false when exactly one of the two is set.
  bool LessThan(const ManifestVersion& o) const;
  bool GreaterThan(const ManifestVersion& o) const;
  bool LessThanOrEqual(const ManifestVersion& o) const;
  bool EqualsMajor(const ManifestVersion& o) const;
  bool LessThanMajor(const ManifestVersion& o) const;
};

Result<ManifestVersion> ParseNewManifestVersion(std::string_view text);

struct BioconductorVersion {
  std::string Version;                       // "version"
  bool Devel = false;                        // "devel", left out when false
  bool Release = false;                      // "release", left out when false
  std::vector<std::string> Types;            // "types": every kind of the release in memory
  std::vector<std::string> AdditionalTypes;  // "additional_types": only used in the JSON form
};

// The four base repository kinds of a Bioconductor release, in order.
extern const std::vector<std::string> BiocBaseTypes;

// A set version is its text, an unset one null; decoding a string parses it (Set only on success).
Result<void> FromJson(const nlohmann::json& v, Version& out);
Result<void> FromJson(const nlohmann::json& v, ManifestVersion& out);
// Additional kinds are appended to Types.
Result<void> FromJson(const nlohmann::json& v, BioconductorVersion& out);
json::Value ToJson(const Version& v);
json::Value ToJson(const ManifestVersion& v);
// Base kinds go under "types", the others under "additional_types".
json::Value ToJson(const BioconductorVersion& v);

}  // namespace kelvo::records
