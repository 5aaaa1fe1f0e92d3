#pragma once
// Repositories, sources and source transactions as the server describes them.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/nullable.h"
#include "records/time.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// Written as its name; read from "r", "python" or "bioconductor" in any letter case.
struct RepoType {
  int16_t value = 0;
  static constexpr int16_t R = 0, Python = 1, Bioconductor = 2;
  std::string String() const;  // "" for unknown values
  bool operator==(const RepoType&) const = default;
};

// Written to and read from JSON as a plain integer.
struct SourceType {
  int16_t value = 0;
  static constexpr int16_t Local = 0, CRAN = 1, CuratedCRAN = 2, Git = 3, PyPI = 4, BiocInternal = 5,
                           CRANSnapshot = 6, Bioconductor = 7;
  std::string Name() const;  // "" for 5 and unknown values
  bool Curated() const { return value == 2 || value == 6; }
  bool FromCRAN() const { return value == 1 || value == 2 || value == 6; }
  bool FromCRANSnapshot() const { return value == 6; }
  bool FromBioconductor() const { return value == 5 || value == 7; }
  bool FromPyPI() const { return value == 4; }
  bool FromRemote() const { return value >= 1 && value <= 7 && value != 3; }
  bool Mirrored() const { return value == 1 || value == 4 || value == 5 || value == 7; }
  bool Aliased() const { return value == 1 || value == 4; }
  bool Internal() const { return value == 5; }
  bool CanDelete() const;
  bool IsBringYourOwnBinaryEligible() const;
  records::RepoType RepoType() const { return {value == 4 ? RepoType::Python : RepoType::R}; }
  bool operator==(const SourceType&) const = default;
};

extern const std::vector<SourceType> DeletableSourceTypes;
extern const std::vector<SourceType> BringYourOwnBinarySourceTypes;
// "Git and Local": names sorted, joined with a serial comma.
std::string BringYourOwnBinaryEligibleTypes();

struct RepoRecord {
  uint64_t Id = 0;         // "id"
  std::string Name;        // "name"
  Time Created;            // "created"
  NullString Description;  // "description"
  RepoType Type;           // "type"
};

struct SourceRecord {
  uint64_t Id = 0;          // "id"
  std::string Name;         // "name"
  Time Created;             // "created"
  NullTime LastSync;        // "last_sync"
  SourceType Type;          // "type"
  GUID Guid;                // never in JSON
  std::string Version;      // "version"
  NullInt64 TranCreate;     // "tran_create"
  NullInt64 ReplacedBy;     // "replaced_by"
  NullInt64 Position;       // "order"
  std::string BiocVersion;  // "bioc_version", left out when empty

  // The release of a Bioconductor source, from its name; "" for other sources.
  std::string BiocVersionFromName() const;
  // "3.11/data/annotation" for an internal Bioconductor source; "" otherwise.
  std::string BiocPath() const;
};

// The body of a source creation: the source's members, then "pin".
struct SourceRecordInput {
  SourceRecord Source;
  std::string Pin;  // "pin"
};

struct SourceListResponse {
  std::optional<std::vector<SourceRecord>> Sources;  // "Sources"; nullopt when the server sent null
};

struct MacroTransactionType {
  int16_t value = 0;
  std::string Name() const;  // "" for unknown values
  bool operator==(const MacroTransactionType&) const = default;
};

struct MacroTransactionRecord {
  uint64_t Id = 0;               // "id"
  Time Created;                  // "created"
  NullTime Completed;            // "completed"
  MacroTransactionType Type;     // "type"
  std::string Tag;               // "tag"
  NullInt64 SourceId;            // "source_id"
  NullInt64 CheckpointId;        // never in JSON
  std::string Guid;              // "guid"
  NullTime DeprecatedHeartbeat;  // never in JSON
};

struct MacroAudit : MacroTransactionRecord {
  NullInt64 PackagesAdded;     // "packages_added"
  NullInt64 PackagesUpdated;   // "packages_updated"
  NullInt64 PackagesArchived;  // "packages_archived"
  NullInt64 PackagesRemoved;   // "packages_removed"
  std::string Action;          // "action"
  NullTime PublishedFrom;      // "published_from"
  NullTime PublishedTo;        // "published_to"
  int64_t Status = 0;          // "result"
};

// Bioconductor source names.
inline constexpr std::string_view BiocReservedRegex = R"(^bioc-(\d+\.\d+)$)";
inline constexpr std::string_view BiocInternalReservedRegex =
    R"(^bioc-(\d+\.\d+)-(bioc|data/annotation|data/experiment|workflows|books)$)";
inline constexpr std::string_view BiocInternalReservedRegexRename =
    R"(^bioc-(\d+\.\d+)-(bioc|data/annotation|data/experiment|workflows|books)(\.\d+)?$)";

// Decoding fills every member it can read and returns the first problem (lenient callers ignore it).
Result<void> FromJson(const nlohmann::json& v, RepoType& out);  // "could not unmarshal RepoType value: %s"
Result<void> FromJson(const nlohmann::json& v, SourceType& out);
Result<void> FromJson(const nlohmann::json& v, MacroTransactionType& out);
Result<void> FromJson(const nlohmann::json& v, RepoRecord& out);
Result<void> FromJson(const nlohmann::json& v, SourceRecord& out);
Result<void> FromJson(const nlohmann::json& v, SourceRecordInput& out);
Result<void> FromJson(const nlohmann::json& v, SourceListResponse& out);
Result<void> FromJson(const nlohmann::json& v, MacroTransactionRecord& out);
Result<void> FromJson(const nlohmann::json& v, MacroAudit& out);

// What a listing shows of a source. The name lives in the SourceListings that holds the entry.
struct SourceListing {
  uint64_t Id = 0;        // "id"
  std::string_view Name;  // "name"
  SourceType Type;        // "type"
};

// A decoded listing, long and read once: the entries in blocks that stay where they are while it grows
// (nothing is moved or allocated twice), their names packed into blocks of their own rather than one
// allocation each. Moving keeps the names where they are; copying is not offered.
class SourceListings {
 public:
  SourceListings() = default;
  SourceListings(SourceListings&&) = default;
  SourceListings& operator=(SourceListings&&) = default;
  SourceListings(const SourceListings&) = delete;
  SourceListings& operator=(const SourceListings&) = delete;

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const SourceListing& operator[](size_t i) const { return entries_[i]; }
  SourceListing& operator[](size_t i) { return entries_[i]; }
  SourceListing& back() { return entries_.back(); }
  SourceListing& emplace_back() { return entries_.emplace_back(); }
  void resize(size_t n) { entries_.resize(n); }  // a name taken for a dropped entry stays unused
  // Drops every entry and name, keeping one block of room for the next ones (a list read record by record
  // reuses it instead of allocating again).
  void clear();
  // A copy of `text` that lives as long as the listing.
  std::string_view Keep(std::string_view text);

 private:
  std::deque<SourceListing> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* room_ = nullptr;
  size_t room_size_ = 0;
  size_t block_size_ = 0;  // of the last block
};

// The container a decoded source list comes in.
template <class Rec>
struct ListContainer {
  using type = std::vector<Rec>;
};
template <>
struct ListContainer<SourceListing> {
  using type = SourceListings;
};
template <class Rec>
using ListOf = typename ListContainer<Rec>::type;

// Decodes a source-list body while it arrives: each element is decoded as soon as it is whole and no text
// before it is kept. Finish gives the list (nullopt when the server sent null or no list, or text that is not
// JSON) and the first problem, which lenient callers ignore.
//
// Made with a callback, the decoder keeps no list: it hands each record to `each` once the record is whole
// (a listing's name lives until the call returns; the record may be moved from) and forgets it, so memory
// does not grow with the list. `each` returns false to stop: nothing more is decoded or handed over. Records
// before a fault in the text may have been handed over by the time Finish reports it.
template <class Rec>
class SourceListDecoder {
 public:
  using Each = std::function<bool(Rec&)>;
  SourceListDecoder();
  explicit SourceListDecoder(Each each);
  ~SourceListDecoder();
  void Feed(std::string_view piece);
  Result<void> Finish(std::optional<ListOf<Rec>>& out);
  // With a callback: hands over the last records. `listed` tells whether the text held a list (not null, not
  // something else); a stop counts as listed and ends without a problem.
  Result<void> Finish(bool& listed);
  // The callback asked to stop.
  bool Stopped() const;
  // The first problem so far (a member that did not decode), for a caller that stops early.
  const Result<void>& Problem() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
extern template class SourceListDecoder<SourceRecord>;
extern template class SourceListDecoder<SourceListing>;

json::Value ToJson(const RepoType& v);
json::Value ToJson(const SourceType& v);
json::Value ToJson(const MacroTransactionType& v);
json::Value ToJson(const RepoRecord& v);
json::Value ToJson(const SourceRecord& v);
json::Value ToJson(const SourceRecordInput& v);
json::Value ToJson(const SourceListResponse& v);
json::Value ToJson(const MacroTransactionRecord& v);
json::Value ToJson(const MacroAudit& v);

}  // namespace kelvo::records
