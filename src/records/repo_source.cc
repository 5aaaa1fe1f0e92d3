/*
 * Converts repositories, sources and transactions to and from JSON, names their numeric kinds, and
 * derives Bioconductor releases and paths from source names. A record's FromJson and ToJson pass
 * the same field function to the codec, so a key added there is both read and written. The numeric
 * kinds travel as plain integers, except the repository type, which travels as its name. The
 * Bioconductor helpers look at the source's type first, because the type decides how its name is
 * parsed.
 */
#include "records/repo_source.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "records/codec.h"
#include "records/source_fields.h"
#include "util/strings.h"

namespace kelvo::records {
namespace {

template <class V, class R>
void RepoFields(V& v, R& r) {
  v("id", r.Id);
  v("name", r.Name);
  v("created", r.Created);
  v("description", r.Description);
  v("type", r.Type);
}

template <class V, class R>
void MacroFields(V& v, R& r) {
  v("id", r.Id);
  v("created", r.Created);
  v("completed", r.Completed);
  v("type", r.Type);
  v("tag", r.Tag);
  v("source_id", r.SourceId);
  v("guid", r.Guid);
}

// Calling MacroFields first puts the transaction's keys and the audit's keys side by side in one
// flat object. Status travels under the key "result".
template <class V, class R>
void AuditFields(V& v, R& r) {
  MacroFields(v, r);
  v("packages_added", r.PackagesAdded);
  v("packages_updated", r.PackagesUpdated);
  v("packages_archived", r.PackagesArchived);
  v("packages_removed", r.PackagesRemoved);
  v("action", r.Action);
  v("published_from", r.PublishedFrom);
  v("published_to", r.PublishedTo);
  v("result", r.Status);
}

// Building a std::regex is costly, so each is compiled on first use and kept for the life of the
// program. The pattern is compared by its text, not by its address.
const std::regex& Re(std::string_view pattern) {
  // One compiled regex per pattern constant; the three patterns are fixed.
  static const std::regex internal{std::string(BiocInternalReservedRegex)};
  static const std::regex rename{std::string(BiocInternalReservedRegexRename)};
  return pattern == BiocInternalReservedRegex ? internal : rename;
}

}  // namespace

std::string RepoType::String() const {
  switch (value) {
    case R:
      return "R";
    case Python:
      return "Python";
    case Bioconductor:
      return "Bioconductor";
    default:
      return "";
  }
}

std::string SourceType::Name() const {
  switch (value) {
    case 0:
      return "Local";
    case 1:
      return "CRAN";
    case 2:
      return "Curated CRAN";
    case 3:
      return "Git";
    case 4:
      return "PyPI";
    case 6:
      return "CRAN Snapshot";
    case 7:
      return "Bioconductor";
    default:
      return "";
  }
}

// The header's extern declaration gives these const vectors external linkage; without it they
// would be private to this file. CanDelete and the eligibility check search them, so adding a type
// here is enough to change the answer.
const std::vector<SourceType> DeletableSourceTypes = {{SourceType::Local}, {SourceType::Git}};
const std::vector<SourceType> BringYourOwnBinarySourceTypes = {{SourceType::Local}, {SourceType::Git}};

bool SourceType::CanDelete() const {
  return std::find(DeletableSourceTypes.begin(), DeletableSourceTypes.end(), *this) !=
         DeletableSourceTypes.end();
}

bool SourceType::IsBringYourOwnBinaryEligible() const {
  return std::find(BringYourOwnBinarySourceTypes.begin(), BringYourOwnBinarySourceTypes.end(), *this) !=
         BringYourOwnBinarySourceTypes.end();
}

std::string BringYourOwnBinaryEligibleTypes() {
  std::vector<std::string> names;
  for (const auto& t : BringYourOwnBinarySourceTypes) names.push_back(t.Name());
  // Sorting makes the text independent of the order in the vector: Local and Git come out as "Git
  // and Local".
  std::sort(names.begin(), names.end());
  if (names.size() <= 1) return names.empty() ? "" : names[0];
  if (names.size() == 2) return names[0] + " and " + names[1];
  std::string last = names.back();
  names.pop_back();
  // Reached with three or more names: A, B and C give "A, B, and C".
  return Join(names, ", ") + ", and " + last;
}

std::string MacroTransactionType::Name() const {
  // The case numbers are the values carried in JSON, so they must not be renumbered. Gaps such as
  // 5 to 7 fall through to "".
  switch (value) {
    case 0:
      return "Database Migration (upgrade)";
    case 1:
      return "CLI Package Add";
    case 2:
      return "CLI Package Archive";
    case 3:
      return "Sync";
    case 4:
      return "CLI Package Delete";
    case 8:
      return "CRAN Package Add";
    case 12:
      return "Build package from Git repo";
    case 15:
      return "Build failure for package from Git repo";
    case 18:
      return "CLI Bring-Your-Own Binary Add";
    default:
      return "";
  }
}

std::string SourceRecord::BiocVersionFromName() const {
  if (Type.value == SourceType::BiocInternal) {
    std::smatch m;
    // The whole name has to match: "bioc-3.11-data/annotation" gives "3.11", while a name with a
    // numeric suffix, such as "bioc-3.11-books.2", gives "".
    if (std::regex_match(Name, m, Re(BiocInternalReservedRegex))) return m[1];
    return "";
  }
  // Only the five characters of "bioc-" are cut, with no check of what follows: "bioc-3.11" gives
  // "3.11", and a name without the prefix is returned whole.
  if (Type.value == SourceType::Bioconductor) return Name.starts_with("bioc-") ? Name.substr(5) : Name;
  return "";
}

std::string SourceRecord::BiocPath() const {
  if (Type.value != SourceType::BiocInternal) return "";
  std::smatch m;
  // This pattern also accepts a trailing dot and number, which is matched but left out of the
  // path: "bioc-3.11-books.2" gives "3.11/books".
  if (!std::regex_match(Name, m, Re(BiocInternalReservedRegexRename)) || m[2].length() == 0) return "";
  return m[1].str() + "/" + m[2].str();
}

Result<void> FromJson(const nlohmann::json& v, RepoType& out) {
  // The comparison is on the JSON text with its quotes, so only a string can match; a number such
  // as 0 is refused even though it is the value of R. On failure, out keeps its old value.
  std::string raw = codec::RawText(v);
  if (EqualFold(raw, "\"r\"")) return out.value = RepoType::R, Result<void>{};
  if (EqualFold(raw, "\"python\"")) return out.value = RepoType::Python, Result<void>{};
  if (EqualFold(raw, "\"bioconductor\"")) return out.value = RepoType::Bioconductor, Result<void>{};
  return Fail("could not unmarshal RepoType value: " + raw);
}

// The number is not checked against the known types here, so a newer type can be carried through;
// Name then gives "" for it.
Result<void> FromJson(const nlohmann::json& v, SourceType& out) {
  return FromJson(v, out.value);
}
Result<void> FromJson(const nlohmann::json& v, MacroTransactionType& out) {
  return FromJson(v, out.value);
}

Result<void> FromJson(const nlohmann::json& v, RepoRecord& out) {
  return codec::DecodeWith(v, out, "a repo record", [](auto& d, auto& r) { RepoFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, SourceRecord& out) {
  return codec::DecodeWith(v, out, "a source record", [](auto& d, auto& r) { SourceFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, SourceRecordInput& out) {
  // The source's members sit at the top level with "pin" beside them, not in a nested object, so
  // the decoder is run over r.Source and then over the pin.
  return codec::DecodeWith(v, out, "a source record", [](auto& d, auto& r) {
    SourceFields(d, r.Source);
    d("pin", r.Pin);
  });
}
Result<void> FromJson(const nlohmann::json& v, SourceListResponse& out) {
  return codec::DecodeWith(v, out, "a source list", [](auto& d, auto& r) { d("Sources", r.Sources); });
}
Result<void> FromJson(const nlohmann::json& v, MacroTransactionRecord& out) {
  return codec::DecodeWith(v, out, "a transaction record", [](auto& d, auto& r) { MacroFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, MacroAudit& out) {
  return codec::DecodeWith(v, out, "a transaction record", [](auto& d, auto& r) { AuditFields(d, r); });
}

// Writes the display name, such as "Python", which the reader accepts in any letter case. An
// unknown value becomes "", which the reader refuses.
json::Value ToJson(const RepoType& v) {
  return v.String();
}
json::Value ToJson(const SourceType& v) {
  return v.value;
}
json::Value ToJson(const MacroTransactionType& v) {
  return v.value;
}

json::Value ToJson(const RepoRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { RepoFields(e, r); });
}
json::Value ToJson(const SourceRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { SourceFields(e, r); });
}
json::Value ToJson(const SourceRecordInput& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) {
    SourceFields(e, r.Source);
    e("pin", r.Pin);
  });
}
json::Value ToJson(const SourceListResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { e("Sources", r.Sources); });
}
json::Value ToJson(const MacroTransactionRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { MacroFields(e, r); });
}
// Must use AuditFields: encoding through the base record's overload would drop the package counts,
// action, publication range and result.
json::Value ToJson(const MacroAudit& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { AuditFields(e, r); });
}

}  // namespace kelvo::records
