#pragma once
// Package records: the metadata of one package version, its binaries, the curated-CRAN view, the answer of a
// binary upload and the element of the package listings (with its Python-index parts).
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "records/time.h"
#include "records/version.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

struct PackageRecord {
  uint64_t Id = 0;              // "id"
  uint64_t SourceId = 0;        // "source_id"
  NullString Repository;        // "repository"
  std::string Checksum;         // "checksum"
  std::string Name;             // "name"
  records::Version Version;     // "version"
  uint64_t TranCreate = 0;      // "tran_create"
  NullInt32 TranDelete;         // "tran_delete"
  NullInt32 TranArchive;        // "tran_archive"
  std::string Type;             // "type"
  std::string Description;      // "description"
  NullTime Date;                // "package_date"
  NullTime DatePublication;     // "date_publication"
  std::string AuthorsR;         // "authors_r"
  std::string Author;           // "author"
  std::string Maintainer;       // "maintainer"
  std::string License;          // "license"
  std::string URL;              // "url"
  std::string BugReports;       // "bug_reports"
  Time Occurred;                // "occurred"
  NullString Depends;           // "depends"
  NullString Imports;           // "imports"
  NullString Suggests;          // "suggests"
  NullString LinkingTo;         // "linking_to"
  NullString Enhances;          // "enhances"
  NullString NeedsCompilation;  // "needs_compilation"
  NullString SystemReqs;        // "system_requirements"
  bool Installed = false;       // "installed"
  NullString Title;             // "title"
  NullInt64 Size;               // "package_size"
  NullString Path;              // "path"
  NullString RDep;              // "r_dep"
  NullString OSType;            // "os_type"
  NullString Readme;            // "readme"
  NullString RemoteSha;         // "remote_sha"
  NullString Collate;           // "collate"
  NullString BiocViews;         // "bioc_views"
};

struct BinaryRecord {
  uint64_t Id = 0;         // "id"
  uint64_t PackageId = 0;  // "package_id"
  std::string Checksum;    // "checksum"
  std::string RVersion;    // "r_version"
  std::string Distro;      // "distro"
  std::string Arch;        // "arch"; empty means any architecture
  std::string ASH;         // "ash"
};

struct PackageVersionRecord {
  uint64_t PackageId = 0;    // "id"
  uint64_t SourceId = 0;     // "source_id"
  records::Version Version;  // "version"
  NullTime Date;             // "package_date"
  NullTime DatePublication;  // "date_publication"
};

struct PackageLinkRecord {
  uint64_t PackageId = 0;    // "package_id"
  int16_t LinkType = 0;      // "type"
  std::string Name;          // "name"
  NullInt16 Operator;        // "operator"
  records::Version Version;  // "version"
};

struct GraphedPackageLinkRecord : PackageLinkRecord {
  uint64_t Id = 0;       // "linked_to"
  bool Reverse = false;  // "reverse"
};

struct CuratedPackageRecord {
  uint64_t PackageId = 0;     // "package_id"
  bool SuggestsFlag = false;  // "suggests_flag"
  bool Requested = false;     // "requested"
};

// The keys of both records in one object.
struct CuratedCranPackage : CuratedPackageRecord, PackageRecord {};
using CuratedCranPackages = std::vector<CuratedCranPackage>;
// By lower-cased name, then by path (an unset path counting as empty).
bool CuratedCranPackageLess(const CuratedCranPackage& a, const CuratedCranPackage& b);
void SortCuratedCranPackages(CuratedCranPackages& pkgs);

// Keys are the field names themselves, matched in their exact letter case.
struct BinaryInstallResult {
  records::BinaryRecord BinaryRecord;    // "BinaryRecord"
  records::PackageRecord PackageRecord;  // "PackageRecord"
  bool Replaced = false;                 // "Replaced"
};

struct PyPIReleaseRecord {
  std::string CommentText;                                    // "comment_text"
  std::optional<std::map<std::string, std::string>> Digests;  // "digests"
  int64_t Downloads = 0;                                      // "downloads"
  std::string Filename;                                       // "filename"
  bool HasSig = false;                                        // "has_sig"
  std::string MD5Digest;                                      // "md5_digest"
  std::string PackageType;                                    // "packagetype"
  std::string PythonVersion;                                  // "python_version"
  std::string RequiresPython;                                 // "requires_python"
  uint64_t Size = 0;                                          // "size"
  std::string UploadTime;                                     // "upload_time_iso_8601"
  std::string URL;                                            // "url"
  bool Yanked = false;                                        // "yanked"
  std::string YankedReason;                                   // "yanked_reason"
  std::string Version;                                        // "omitempty"
};

// Every member but Name and Version is left out when unset or empty.
struct PyPIPackageInfo {
  NullString Author, AuthorEmail, BugtrackURL;  // "author", "author_email", "bugtrack_url"
  RawJSON Classifiers;                          // "classifiers"
  NullString Description, DescriptionContentType, DocsURL, DownloadURL, HomePage, Keywords, License,
      Maintainer, MaintainerEmail;
  std::string Name;  // "name"
  NullString PackageURL, Platform, ProjectURL;
  RawJSON ProjectURLs;                   // "project_urls"
  NullString ReleaseURL;                 // "release_url"
  RawJSON RequiresDist, RequiresPython;  // "requires_dist", "requires_python"
  NullString Summary;                    // "summary"
  std::string Version;                   // "version"
};

struct PyPIPackageJSONRecord {
  std::optional<PyPIPackageInfo> Info;  // "info", left out when none
  std::optional<std::map<std::string, std::vector<PyPIReleaseRecord>>> Releases;  // "releases"
  std::vector<std::string> ReleasesOrder;  // "releases_order", left out when empty
  uint64_t LastSerial = 0;                 // "last_serial"
};

struct DownloadMetrics {
  int64_t Count = 0;  // "count"
};

// A package of a listing. Its own members own the keys they share with the merged PackageRecord ("id",
// "source_id", "name", "version", "tran_create", "tran_delete").
struct Package {
  uint64_t Id = 0;                              // "id"
  std::string SourceType;                       // "source_type"
  std::string Name;                             // "name"
  std::string Version;                          // "version"
  uint64_t SourceId = 0;                        // "source_id"
  uint64_t TranCreate = 0;                      // "tran_create"
  int32_t TranDelete = 0;                       // "tran_delete"
  PackageRecord Record;                         // merged: its remaining keys
  PyPIPackageJSONRecord PyPI;                   // merged
  DownloadMetrics Downloads;                    // "downloads"
  std::vector<GraphedPackageLinkRecord> Links;  // "links", left out when empty
  std::vector<PackageVersionRecord> Archived;   // "archived", left out when empty
  std::string ASH;                              // "ash"
  records::BinaryRecord BinaryRecord;           // "binary_record"
};

Result<void> FromJson(const nlohmann::json& v, PackageRecord& out);
Result<void> FromJson(const nlohmann::json& v, BinaryRecord& out);
Result<void> FromJson(const nlohmann::json& v, PackageVersionRecord& out);
Result<void> FromJson(const nlohmann::json& v, PackageLinkRecord& out);
Result<void> FromJson(const nlohmann::json& v, GraphedPackageLinkRecord& out);
Result<void> FromJson(const nlohmann::json& v, CuratedPackageRecord& out);
Result<void> FromJson(const nlohmann::json& v, CuratedCranPackage& out);
Result<void> FromJson(const nlohmann::json& v, BinaryInstallResult& out);
Result<void> FromJson(const nlohmann::json& v, PyPIReleaseRecord& out);
Result<void> FromJson(const nlohmann::json& v, PyPIPackageInfo& out);
Result<void> FromJson(const nlohmann::json& v, PyPIPackageJSONRecord& out);
Result<void> FromJson(const nlohmann::json& v, DownloadMetrics& out);
Result<void> FromJson(const nlohmann::json& v, Package& out);

json::Value ToJson(const PackageRecord& v);
json::Value ToJson(const BinaryRecord& v);
json::Value ToJson(const PackageVersionRecord& v);
json::Value ToJson(const PackageLinkRecord& v);
json::Value ToJson(const GraphedPackageLinkRecord& v);
json::Value ToJson(const CuratedPackageRecord& v);
json::Value ToJson(const CuratedCranPackage& v);
json::Value ToJson(const BinaryInstallResult& v);
json::Value ToJson(const PyPIReleaseRecord& v);
json::Value ToJson(const DownloadMetrics& v);
// These carry embedded JSON documents, whose encoding fails when the stored text is not JSON.
Result<json::Value> ToJson(const PyPIPackageInfo& v);
Result<json::Value> ToJson(const PyPIPackageJSONRecord& v);
Result<json::Value> ToJson(const Package& v);

}  // namespace kelvo::records
