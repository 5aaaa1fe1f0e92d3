/*
 * Parses, compares and converts to JSON the package versions, the manifest versions and the
 * Bioconductor releases. Both version types share ParseParts, which splits the text into numbers;
 * each Parse then copies the first few into named slots and keeps the full list in Parts. Set is a
 * separate flag that the callers of Parse turn on after it succeeds, and the comparisons look at
 * it before any number. An unset version travels as JSON null, a set one as its original text.
 */
#include "records/version.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "records/codec.h"
#include "util/strings.h"

namespace kelvo::records {
namespace {

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits at either separator and reads each field as a decimal number. Characters other than
// digits are dropped rather than refused, so "1.2rc3" gives {1, 23} and a field of letters alone
// gives 0. Only white space and overflow are errors.
Result<std::vector<int64_t>> ParseParts(const std::string& raw, char sep1, char sep2) {
  std::vector<int64_t> parts;
  size_t i = 0;
  // The bound includes raw.size() so that the last field, which has no separator after it, takes
  // the same path; i then becomes size + 1 and the loop ends.
  while (i <= raw.size()) {
    size_t j = i;
    while (j < raw.size() && raw[j] != sep1 && raw[j] != sep2) ++j;
    std::string_view field(raw.data() + i, j - i);
    i = j + 1;
    // Doubled, leading or trailing separators add no zero: "1..2" gives {1, 2}.
    if (field.empty()) continue;
    // Non-ASCII white space counts too (U+0085 and U+00A0 in UTF-8).
    bool space = std::any_of(field.begin(), field.end(), [](char c) { return IsSpace(c); }) ||
                 field.find("\xc2\x85") != std::string_view::npos ||
                 field.find("\xc2\xa0") != std::string_view::npos;
    if (space) return Fail(Sprintf("Unable to parse version that contains whitespace: '%s'", raw.c_str()));
    int64_t n = 0;
    for (char c : field) {
      if (c < '0' || c > '9') continue;
      // The builtins return true when the result does not fit in int64_t, which avoids undefined
      // signed overflow.
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n))
        return Fail(Sprintf("Unable to parse version: '%s'", raw.c_str()));
    }
    parts.push_back(n);
  }
  return parts;
}

// Compares number by number; when one list is a prefix of the other, the longer one is greater, so
// {3, 1} comes before {3, 1, 0}.
int CompareParts(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (i >= b.size()) return 1;
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return b.size() > a.size() ? -1 : 0;
}

// Two unset versions are equal, and an unset one sorts before a set one.
int CompareManifest(const ManifestVersion& a, const ManifestVersion& b) {
  if (!a.Set && !b.Set) return 0;
  if (!a.Set) return -1;
  if (!b.Set) return 1;
  return CompareParts(a.Parts, b.Parts);
}

template <class V>
Result<void> VersionFromJson(const nlohmann::json& v, V& out) {
  if (v.is_null()) {
    out.Raw.clear();
    out.Set = false;
    return {};
  }
  if (!v.is_string()) return std::unexpected(codec::TypeError(v, "a version"));
  out.Raw = v.get<std::string>();
  auto r = out.Parse();
  if (!r) return r;
  out.Set = true;
  return {};
}

}  // namespace

// Empty text is the unset version; anything else must parse.
template <class V>
Result<V> ParseNew(std::string_view text) {
  V v;
  // Returns with Set still false, which is how empty text stays distinct from a parsed version
  // such as "0".
  if (text.empty()) return v;
  v.Raw = text;
  auto r = v.Parse();
  if (!r) return std::unexpected(r.error());
  v.Set = true;
  return v;
}

Result<void> Version::Parse() {
  auto parts = ParseParts(Raw, '.', '-');
  if (!parts) return std::unexpected(parts.error());
  Parts = std::move(*parts);
  int64_t* slots[] = {&Major, &Minor, &Patch, &Rev};
  // "4.3-1" fills Major, Minor and Patch with 4, 3 and 1. A fifth number has no slot and is kept
  // in Parts alone.
  for (size_t i = 0; i < 4 && i < Parts.size(); ++i) *slots[i] = Parts[i];
  return {};
}

std::string Version::Short() const {
  return Sprintf("%lld.%lld", static_cast<long long>(Major), static_cast<long long>(Minor));
}

Result<void> Version::UnmarshalText(std::string_view text) {
  auto v = ParseNew<Version>(text);
  if (!v) {
    *this = Version{};
    // After a failure the numbers are reset and Set is false, but the text that did not parse
    // stays readable through String().
    Raw = text;
    return std::unexpected(v.error());
  }
  *this = std::move(*v);
  return {};
}

Result<Version> ParseNewVersion(std::string_view text) {
  return ParseNew<Version>(text);
}

Version NewVersion(int64_t major, int64_t minor, int64_t patch) {
  Version v;
  v.Raw = Sprintf("%lld.%lld.%lld", static_cast<long long>(major), static_cast<long long>(minor),
                  static_cast<long long>(patch));
  // The slots and Parts are filled by hand instead of by parsing Raw, so all three must be kept in
  // agreement here.
  v.Major = major, v.Minor = minor, v.Patch = patch;
  v.Parts = {major, minor, patch};
  v.Set = true;
  return v;
}

int CompareVersions(const Version& a, const Version& b) {
  if (!a.Set && !b.Set) return 0;
  if (!a.Set) return -1;
  if (!b.Set) return 1;
  std::vector<int64_t> pa = a.Parts, pb = b.Parts;
  // "1.2" and "1.2.0" both become {1, 2, 0, 0, 0}, so the numbers tie and the text decides: "1.2"
  // sorts first. The work is done on copies, so the stored Parts keep their real length.
  if (pa.size() < 4) pa.resize(5, 0);
  if (pb.size() < 4) pb.resize(5, 0);
  for (size_t i = 0; i < pa.size(); ++i) {
    if (i >= pb.size()) return 1;
    if (pa[i] > pb[i]) return 1;
    if (pa[i] < pb[i]) return -1;
  }
  if (pb.size() > pa.size()) return -1;
  if (a.Raw == b.Raw) return 0;
  return a.Raw < b.Raw ? -1 : 1;
}

Result<void> ManifestVersion::Parse() {
  auto parts = ParseParts(Raw, '/', '.');
  if (!parts) return std::unexpected(parts.error());
  Parts = std::move(*parts);
  // Either separator is accepted at each place, so "3/1.2" and "3/1/2" both give Schema 3, Major 1
  // and Minor 2.
  int64_t* slots[] = {&Schema, &Major, &Minor};
  for (size_t i = 0; i < 3 && i < Parts.size(); ++i) *slots[i] = Parts[i];
  return {};
}

Result<ManifestVersion> ParseNewManifestVersion(std::string_view text) {
  return ParseNew<ManifestVersion>(text);
}

bool ManifestVersion::LessThan(const ManifestVersion& o) const {
  return Set == o.Set && CompareManifest(*this, o) == -1;
}
bool ManifestVersion::GreaterThan(const ManifestVersion& o) const {
  return Set == o.Set && CompareManifest(*this, o) == 1;
}
bool ManifestVersion::LessThanOrEqual(const ManifestVersion& o) const {
  // Two unset versions compare as 0, so this is true for them while LessThan and GreaterThan are
  // false.
  return Set == o.Set && CompareManifest(*this, o) <= 0;
}
bool ManifestVersion::EqualsMajor(const ManifestVersion& o) const {
  return Set == o.Set && Schema == o.Schema && Major == o.Major;
}
bool ManifestVersion::LessThanMajor(const ManifestVersion& o) const {
  return Set == o.Set && (Schema < o.Schema || (Schema == o.Schema && Major < o.Major));
}

const std::vector<std::string> BiocBaseTypes = {"bioc", "data/annotation", "data/experiment", "workflows"};

Result<void> FromJson(const nlohmann::json& v, Version& out) {
  return VersionFromJson(v, out);
}
Result<void> FromJson(const nlohmann::json& v, ManifestVersion& out) {
  return VersionFromJson(v, out);
}

json::Value ToJson(const Version& v) {
  return v.Set ? json::Value(v.Raw) : json::Value(nullptr);
}
json::Value ToJson(const ManifestVersion& v) {
  return v.Set ? json::Value(v.Raw) : json::Value(nullptr);
}

Result<void> FromJson(const nlohmann::json& v, BioconductorVersion& out) {
  codec::ObjectDecoder d(v, "a Bioconductor version");
  d("version", out.Version);
  d("devel", out.Devel);
  d("release", out.Release);
  d("types", out.Types);
  // Read into a local list and joined to Types, so that code working on the decoded release has
  // one list to search. AdditionalTypes is emptied afterwards, otherwise encoding would write
  // these kinds twice.
  std::vector<std::string> additional;
  d("additional_types", additional);
  out.Types.insert(out.Types.end(), additional.begin(), additional.end());
  out.AdditionalTypes.clear();
  return d.Done();
}

json::Value ToJson(const BioconductorVersion& v) {
  // With no base kind in Types, "types" is written as null rather than as an empty list. Types
  // {"bioc", "extra"} gives "types": ["bioc"] and "additional_types": ["extra"].
  json::Value types = nullptr, additional = json::Value::array();
  for (const auto& t : v.AdditionalTypes) additional.push_back(t);
  for (const auto& t : v.Types) {
    bool base = std::find(BiocBaseTypes.begin(), BiocBaseTypes.end(), t) != BiocBaseTypes.end();
    if (base) {
      if (types.is_null()) types = json::Value::array();
      types.push_back(t);
    } else {
      additional.push_back(t);
    }
  }
  json::Value o = json::Value::object();
  o["version"] = v.Version;
  if (v.Devel) o["devel"] = true;
  if (v.Release) o["release"] = true;
  o["types"] = std::move(types);
  if (!additional.empty()) o["additional_types"] = std::move(additional);
  return o;
}

}  // namespace kelvo::records
