/*
 * Maps package, link, curated, install and PyPI records to and from JSON objects. Each record has
 * one field list, a template that hands key and member pairs to a visitor, and the same list
 * serves decoding and encoding, so the two directions cannot drift apart in their keys. Lists call
 * one another where a record includes the members of another, which puts those members flat in the
 * same object. The FromJson and ToJson overloads only bind a list to the codec helpers. The end of
 * the file orders curated packages by name.
 */
#include "records/package.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "records/codec.h"
#include "util/strings.h"

namespace kelvo::records {
namespace {

using codec::kExactKey;
using codec::kOmitEmpty;

// `outer` leaves out the keys that Package itself owns.
template <class V, class R>
void PackageRecordFields(V& v, R& r, bool outer = false) {
  // The six members behind `outer` are the ones ListedPackageFields passes from Package itself. A
  // key added to both lists needs the same guard, or it would be visited twice for one object.
  if (!outer) v("id", r.Id);
  if (!outer) v("source_id", r.SourceId);
  v("repository", r.Repository);
  v("checksum", r.Checksum);
  if (!outer) v("name", r.Name);
  if (!outer) v("version", r.Version);
  if (!outer) v("tran_create", r.TranCreate);
  if (!outer) v("tran_delete", r.TranDelete);
  v("tran_archive", r.TranArchive);
  v("type", r.Type);
  v("description", r.Description);
  // Several keys differ from their member names, here package_date for Date and below
  // system_requirements for SystemReqs. The key is the wire format: a member can be renamed
  // freely, a key cannot.
  v("package_date", r.Date);
  v("date_publication", r.DatePublication);
  v("authors_r", r.AuthorsR);
  v("author", r.Author);
  v("maintainer", r.Maintainer);
  v("license", r.License);
  v("url", r.URL);
  v("bug_reports", r.BugReports);
  v("occurred", r.Occurred);
  v("depends", r.Depends);
  v("imports", r.Imports);
  v("suggests", r.Suggests);
  v("linking_to", r.LinkingTo);
  v("enhances", r.Enhances);
  v("needs_compilation", r.NeedsCompilation);
  v("system_requirements", r.SystemReqs);
  v("installed", r.Installed);
  v("title", r.Title);
  v("package_size", r.Size);
  v("path", r.Path);
  v("r_dep", r.RDep);
  v("os_type", r.OSType);
  v("readme", r.Readme);
  v("remote_sha", r.RemoteSha);
  v("collate", r.Collate);
  v("bioc_views", r.BiocViews);
}

template <class V, class R>
void BinaryFields(V& v, R& r) {
  // Here "id" is the member Id and PackageId has its own key, whereas PackageVersionFields puts
  // PackageId under "id".
  v("id", r.Id);
  v("package_id", r.PackageId);
  v("checksum", r.Checksum);
  v("r_version", r.RVersion);
  v("distro", r.Distro);
  v("arch", r.Arch);
  v("ash", r.ASH);
}

template <class V, class R>
void PackageVersionFields(V& v, R& r) {
  // The key is "id" although the member is PackageId, so this object names its package as a
  // PackageRecord does, not as the link and binary records do.
  v("id", r.PackageId);
  v("source_id", r.SourceId);
  v("version", r.Version);
  v("package_date", r.Date);
  v("date_publication", r.DatePublication);
}

template <class V, class R>
void LinkFields(V& v, R& r) {
  v("package_id", r.PackageId);
  v("type", r.LinkType);
  v("name", r.Name);
  v("operator", r.Operator);
  v("version", r.Version);
}

template <class V, class R>
void GraphedLinkFields(V& v, R& r) {
  // r is passed on without a cast: LinkFields is a template and works with any type that has the
  // five members it names. A link member added there appears in graphed links too.
  LinkFields(v, r);
  // The record's own Id travels as "linked_to", next to the "package_id" that LinkFields has
  // already passed.
  v("linked_to", r.Id);
  v("reverse", r.Reverse);
}

template <class V, class R>
void CuratedFields(V& v, R& r) {
  v("package_id", r.PackageId);
  v("suggests_flag", r.SuggestsFlag);
  v("requested", r.Requested);
}

template <class V, class R>
void CuratedCranFields(V& v, R& r) {
  // Each part is handed over as its base class. The conditional type carries the constness of R
  // across: encoding passes a const record, and a cast to a non-const base would not compile,
  // while decoding needs the writable one.
  CuratedFields(
      v,
      static_cast<std::conditional_t<std::is_const_v<R>, const CuratedPackageRecord, CuratedPackageRecord>&>(
          r));
  // `outer` stays false, so the curated object has the full package record, its "id" included,
  // beside the "package_id" from CuratedFields.
  PackageRecordFields(
      v, static_cast<std::conditional_t<std::is_const_v<R>, const PackageRecord, PackageRecord>&>(r));
}

template <class V, class R>
void InstallResultFields(V& v, R& r) {
  // These keys are capitalized, unlike those of the other lists, and all three carry kExactKey.
  v("BinaryRecord", r.BinaryRecord, kExactKey);
  v("PackageRecord", r.PackageRecord, kExactKey);
  v("Replaced", r.Replaced, kExactKey);
}

template <class V, class R>
void ReleaseFields(V& v, R& r) {
  v("comment_text", r.CommentText);
  v("digests", r.Digests);
  v("downloads", r.Downloads);
  v("filename", r.Filename);
  v("has_sig", r.HasSig);
  v("md5_digest", r.MD5Digest);
  v("packagetype", r.PackageType);
  v("python_version", r.PythonVersion);
  v("requires_python", r.RequiresPython);
  v("size", r.Size);
  v("upload_time_iso_8601", r.UploadTime);
  v("url", r.URL);
  v("yanked", r.Yanked);
  v("yanked_reason", r.YankedReason);
  v("omitempty", r.Version);
}

template <class V, class R>
void InfoFields(V& v, R& r) {
  v("author", r.Author, kOmitEmpty);
  v("author_email", r.AuthorEmail, kOmitEmpty);
  v("bugtrack_url", r.BugtrackURL, kOmitEmpty);
  v("classifiers", r.Classifiers, kOmitEmpty);
  v("description", r.Description, kOmitEmpty);
  v("description_content_type", r.DescriptionContentType, kOmitEmpty);
  v("docs_url", r.DocsURL, kOmitEmpty);
  v("download_url", r.DownloadURL, kOmitEmpty);
  v("home_page", r.HomePage, kOmitEmpty);
  v("keywords", r.Keywords, kOmitEmpty);
  v("license", r.License, kOmitEmpty);
  v("maintainer", r.Maintainer, kOmitEmpty);
  v("maintainer_email", r.MaintainerEmail, kOmitEmpty);
  // Apart from version at the end, name is the only member of this list passed without kOmitEmpty.
  v("name", r.Name);
  v("package_url", r.PackageURL, kOmitEmpty);
  v("platform", r.Platform, kOmitEmpty);
  v("project_url", r.ProjectURL, kOmitEmpty);
  v("project_urls", r.ProjectURLs, kOmitEmpty);
  v("release_url", r.ReleaseURL, kOmitEmpty);
  v("requires_dist", r.RequiresDist, kOmitEmpty);
  v("requires_python", r.RequiresPython, kOmitEmpty);
  v("summary", r.Summary, kOmitEmpty);
  v("version", r.Version);
}

template <class V, class R>
void PyPIFields(V& v, R& r) {
  v("info", r.Info, kOmitEmpty);
  v("releases", r.Releases);
  v("releases_order", r.ReleasesOrder, kOmitEmpty);
  v("last_serial", r.LastSerial);
}

template <class V, class R>
void ListedPackageFields(V& v, R& r) {
  v("id", r.Id);
  v("source_type", r.SourceType);
  v("name", r.Name);
  v("version", r.Version);
  v("source_id", r.SourceId);
  v("tran_create", r.TranCreate);
  v("tran_delete", r.TranDelete);
  // The record's members join the same object instead of nesting under a key. With outer set, Id,
  // SourceId, Name, Version, TranCreate and TranDelete inside r.Record are neither written nor
  // filled from the JSON; the values above belong to the Package.
  PackageRecordFields(v, r.Record, /*outer=*/true);
  // Also flat: "info", "releases", "releases_order" and "last_serial" become keys of the package
  // object, so no other member here may use those names.
  PyPIFields(v, r.PyPI);
  v("downloads", r.Downloads);
  v("links", r.Links, kOmitEmpty);
  v("archived", r.Archived, kOmitEmpty);
  v("ash", r.ASH);
  // Unlike Record and PyPI, the binary record is a nested value under its own key.
  v("binary_record", r.BinaryRecord);
}

template <class R, class F>
Result<json::Value> EncodeChecked(const R& r, F fields) {
  // Hands back the encoder's own Result, so a failure reported by Done() reaches the caller in
  // place of a JSON value. The overloads built on EncodeWith return a plain json::Value and have
  // no such path.
  codec::ObjectEncoder e;
  fields(e, r);
  return e.Done();
}

// Defines the FromJson overload for one record type. The lambda is needed because a function
// template such as FieldsFn cannot be passed as an argument before its types are known; it also
// lets the default for `outer` apply. Name is a phrase with its article, like the targets given to
// codec::TypeError.
#define KELVO_RECORD_CODEC(Type, Name, FieldsFn)                                      \
  Result<void> FromJson(const nlohmann::json& v, Type& out) {                         \
    return codec::DecodeWith(v, out, Name, [](auto& d, auto& r) { FieldsFn(d, r); }); \
  }

}  // namespace

// The macro is used after the unnamed namespace has closed: inside it, these overloads would be
// local to this file and could not be linked from elsewhere.
KELVO_RECORD_CODEC(PackageRecord, "a package record", PackageRecordFields)
KELVO_RECORD_CODEC(BinaryRecord, "a binary record", BinaryFields)
KELVO_RECORD_CODEC(PackageVersionRecord, "a package version record", PackageVersionFields)
KELVO_RECORD_CODEC(PackageLinkRecord, "a package link", LinkFields)
KELVO_RECORD_CODEC(GraphedPackageLinkRecord, "a package link", GraphedLinkFields)
KELVO_RECORD_CODEC(CuratedPackageRecord, "a curated package record", CuratedFields)
KELVO_RECORD_CODEC(CuratedCranPackage, "a curated package", CuratedCranFields)
KELVO_RECORD_CODEC(BinaryInstallResult, "a binary install result", InstallResultFields)
KELVO_RECORD_CODEC(PyPIReleaseRecord, "a release record", ReleaseFields)
KELVO_RECORD_CODEC(PyPIPackageInfo, "a package info record", InfoFields)
KELVO_RECORD_CODEC(PyPIPackageJSONRecord, "a package index record", PyPIFields)
KELVO_RECORD_CODEC(Package, "a package", ListedPackageFields)

Result<void> FromJson(const nlohmann::json& v, DownloadMetrics& out) {
  // With a single member the list is written in place, here and again in ToJson, so a change to
  // the key must be made in both.
  return codec::DecodeWith(v, out, "download metrics", [](auto& d, auto& r) { d("count", r.Count); });
}

json::Value ToJson(const PackageRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { PackageRecordFields(e, r); });
}
json::Value ToJson(const BinaryRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { BinaryFields(e, r); });
}
json::Value ToJson(const PackageVersionRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { PackageVersionFields(e, r); });
}
json::Value ToJson(const PackageLinkRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { LinkFields(e, r); });
}
json::Value ToJson(const GraphedPackageLinkRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { GraphedLinkFields(e, r); });
}
json::Value ToJson(const CuratedPackageRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CuratedFields(e, r); });
}
json::Value ToJson(const CuratedCranPackage& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CuratedCranFields(e, r); });
}
json::Value ToJson(const BinaryInstallResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { InstallResultFields(e, r); });
}
json::Value ToJson(const PyPIReleaseRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { ReleaseFields(e, r); });
}
json::Value ToJson(const DownloadMetrics& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("count", r.Count); });
}
// This overload and the next two return a Result. Package takes in the whole PyPI list through
// ListedPackageFields, so it is encoded the same checked way.
Result<json::Value> ToJson(const PyPIPackageInfo& v) {
  return EncodeChecked(v, [](auto& e, auto& r) { InfoFields(e, r); });
}
Result<json::Value> ToJson(const PyPIPackageJSONRecord& v) {
  return EncodeChecked(v, [](auto& e, auto& r) { PyPIFields(e, r); });
}
Result<json::Value> ToJson(const Package& v) {
  return EncodeChecked(v, [](auto& e, auto& r) { ListedPackageFields(e, r); });
}

bool CuratedCranPackageLess(const CuratedCranPackage& a, const CuratedCranPackage& b) {
  // Lower-casing puts "ant" before "Zoo", which plain byte order would reverse, as 'Z' is 0x5a and
  // 'a' is 0x61. Names that differ only in case count as equal and go on to the path.
  std::string la = ToLower(a.Name), lb = ToLower(b.Name);
  if (la != lb) return la < lb;
  // The comparison is strict, as std::sort requires: with equal name and path neither package is
  // less. An unset path sorts before any path with text.
  return a.Path.String < b.Path.String;  // an unset path holds the empty text
}

void SortCuratedCranPackages(CuratedCranPackages& pkgs) {
  // Sorts in place. std::sort is not stable, so packages that agree in lower-cased name and path
  // may end up in either order.
  std::sort(pkgs.begin(), pkgs.end(), CuratedCranPackageLess);
}

}  // namespace kelvo::records
