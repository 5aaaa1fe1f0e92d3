/*
 * Reads pins and URL creation answers from JSON, writes them and creation requests back, and works
 * out how a pin is spelled in an identifier. Each object has one member list that decoder and
 * encoder share, so a key is changed in one place for both. Locked is the decision the text forms
 * hang on: Guid and EncodeV1 use it to pick between what the server resolved and what the user
 * wrote.
 */
#include "records/pin.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"
#include "util/strings.h"

namespace kelvo::records {

// Reads and writes the private resolved members with the one member list.
struct PinCodec {
  // V is the decoder or the encoder, and R is const when encoding. "tx" holds the snapshot as
  // written, "tx_id" the resolved transaction.
  template <class V, class R>
  static void Fields(V& v, R& r) {
    v("source", r.Source);
    v("tx", r.Macro);
    v("source_id", r.sourceId_);
    v("source_name", r.sourceName_);
    v("tx_id", r.macroId_);
    v("source_guid", r.sourceGuid_);
    v("source_type", r.sourceType_);
    v("timestamp", r.timestamp_, codec::kOmitEmpty);
    v("locked", r.locked_);
  }
};

namespace {

// A Bioconductor pin with a snapshot is always locked to it.
bool BiocWithSnapshot(const SourceTxPin& p) {
  return p.SourceType().value == SourceType::Bioconductor && !p.Macro.empty();
}

template <class V, class R>
void CreateUrlPayloadFields(V& v, R& r) {
  v("repo", r.Repo);
  v("snapshot", r.Snapshot, codec::kOmitEmpty);
  v("pins", r.Pins);
  v("locked", r.Locked);
}

template <class V, class R>
void CreateUrlResultFields(V& v, R& r) {
  v("upsi", r.Upsi);
  v("example", r.Example);
  v("short_url", r.ShortUrl);
  v("short_example", r.ShortExample);
  v("pins", r.Pins);
}

}  // namespace

bool SourceTxPin::Locked() const {
  // Types that are not mirrored, such as Local or Git, are locked whatever the flag says, while a
  // CRAN pin goes by the flag alone. The default type is 0 (Local), so a pin whose type is not
  // filled in yet reads as locked.
  if (SourceType().Mirrored() && !BiocWithSnapshot(*this)) return ForceLocked();
  return true;
}

std::string SourceTxPin::Guid() const {
  return Locked() ? SourceGuid() : Source;
}

std::string SourceTxPin::EncodeV1(std::string_view date) const {
  if (Locked()) return std::to_string(SourceId()) + ":" + std::to_string(MacroId());
  // For date "2024-05-01", a floating CRAN pin written as "cran" with that same date gives "cran";
  // with "2024-04-01" it gives "cran:2024-04-01".
  if (SourceType().Aliased()) return Macro == date ? Source : Source + ":" + Macro;
  return Source;
}

std::string SourceTxPins::ToString() const {
  std::string out;
  for (const auto& p : pins) {
    if (!out.empty()) out += '_';
    out += std::to_string(p.SourceId()) + "-" + std::to_string(p.MacroId());
  }
  return out;
}

std::vector<uint64_t> SourceTxPins::Sources() const {
  std::vector<uint64_t> ids;
  ids.reserve(pins.size());
  for (const auto& p : pins) ids.push_back(p.SourceId());
  return ids;
}

std::vector<SourceTxPin*> SourceTxPins::Pointers() {
  // These point into pins itself, so adding or removing pins can leave them dangling.
  std::vector<SourceTxPin*> out;
  out.reserve(pins.size());
  for (auto& p : pins) out.push_back(&p);
  return out;
}

Result<void> FromJson(const nlohmann::json& v, SourceTxPin& out) {
  codec::ObjectDecoder d(v, "a source-to-snapshot pin");
  PinCodec::Fields(d, out);
  return d.Done();
}

Result<void> FromJson(const nlohmann::json& v, SourceTxPins& out) {
  return FromJson(v, out.pins);
}

Result<void> FromJson(const nlohmann::json& v, CreateUrlResult& out) {
  codec::ObjectDecoder d(v, "a URL creation result");
  CreateUrlResultFields(d, out);
  return d.Done();
}

json::Value ToJson(const SourceTxPin& v) {
  codec::ObjectEncoder e;
  PinCodec::Fields(e, v);
  return *e.Done();
}

json::Value ToJson(const SourceTxPins& v) {
  // Starting from an array makes an empty list come out as [] and not null.
  json::Value a = json::Value::array();
  for (const auto& p : v.pins) a.push_back(ToJson(p));
  return a;
}

json::Value ToJson(const CreateUrlPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CreateUrlPayloadFields(e, r); });
}

json::Value ToJson(const CreateUrlResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CreateUrlResultFields(e, r); });
}

}  // namespace kelvo::records
