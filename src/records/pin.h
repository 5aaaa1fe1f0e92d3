#pragma once
// Source-to-snapshot pins of a URL identifier: the source and snapshot as the user wrote them, and what the
// server resolved them to. Also the URL creation request and answer.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_source.h"
#include "records/time.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// The part of a pin the server resolves.
class ValidatedSTP {
 public:
  uint64_t SourceId() const { return sourceId_; }
  const std::string& SourceName() const { return sourceName_; }
  uint64_t MacroId() const { return macroId_; }
  const std::string& SourceGuid() const { return sourceGuid_; }
  records::SourceType SourceType() const { return sourceType_; }
  const std::optional<Time>& MacroTimestamp() const { return timestamp_; }
  bool ForceLocked() const { return locked_; }

  void AddMacro(uint64_t id) { macroId_ = id; }
  void AddType(records::SourceType type) { sourceType_ = type; }

 private:
  friend struct PinCodec;
  uint64_t sourceId_ = 0;
  std::string sourceName_;
  uint64_t macroId_ = 0;
  std::string sourceGuid_;
  records::SourceType sourceType_;
  std::optional<Time> timestamp_;
  bool locked_ = false;
};

class SourceTxPin : public ValidatedSTP {
 public:
  SourceTxPin() = default;
  SourceTxPin(std::string source, std::string macro) : Source(std::move(source)), Macro(std::move(macro)) {}

  std::string Source;  // as the user wrote it
  std::string Macro;   // a date YYYY-MM-DD or a transaction number, as written; "" for none

  // Fixed pins are locked to their transaction; floating ones follow the identifier's date.
  bool Locked() const;
  // The written source for a floating pin, the resolved source GUID for a fixed one.
  std::string Guid() const;
  // The pin's text in a version 1 identifier dated `date`.
  std::string EncodeV1(std::string_view date) const;
};

struct SourceTxPins {
  std::vector<SourceTxPin> pins;

  // "3-438_5-12": source id and transaction id of each pin.
  std::string ToString() const;
  std::vector<uint64_t> Sources() const;
  std::vector<SourceTxPin*> Pointers();
};

struct CreateUrlPayload {
  std::string Repo;              // "repo"
  std::optional<Time> Snapshot;  // "snapshot": the identifier's date; left out when none was given
  SourceTxPins Pins;             // "pins"
  bool Locked = false;           // "locked"
};

struct CreateUrlResult {
  std::string Upsi;                  // "upsi"
  std::string Example;               // "example"
  std::string ShortUrl;              // "short_url", may be empty
  std::string ShortExample;          // "short_example"
  std::optional<SourceTxPins> Pins;  // "pins"; nullopt when the server sent null
};

// Every member is read; a "timestamp" that is not RFC 3339 fails.
Result<void> FromJson(const nlohmann::json& v, SourceTxPin& out);
Result<void> FromJson(const nlohmann::json& v, SourceTxPins& out);
Result<void> FromJson(const nlohmann::json& v, CreateUrlResult& out);

json::Value ToJson(const SourceTxPin& v);
json::Value ToJson(const SourceTxPins& v);
json::Value ToJson(const CreateUrlPayload& v);
json::Value ToJson(const CreateUrlResult& v);

}  // namespace kelvo::records
