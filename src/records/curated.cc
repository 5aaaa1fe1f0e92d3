/*
 * Maps the four curated-CRAN records to and from JSON. One field list for each record pairs JSON
 * names with members; FromJson runs it with a decoding visitor and ToJson with an encoding one, so
 * both directions share the same names.
 */
#include "records/curated.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace kelvo::records {
namespace {

// V is whatever visitor can be called as v(name, member), and R is deduced so that one list can
// accept a mutable or a const record. A member missing here is neither read nor written.
template <class V, class R>
void AddPayloadFields(V& v, R& r) {
  v("transaction", r.Transaction);
  v("packages", r.Packages);
  v("dryrun", r.DryRun);
  v("suggests", r.Suggests);
}

// The "packages" key holds CuratedCranPackages here but plain strings in the request, so the two
// lists can't be merged.
template <class V, class R>
void AddResponseFields(V& v, R& r) {
  v("id", r.Id);
  v("transaction", r.Transaction);
  v("packages", r.Packages);
  v("result_message", r.ResultMessage);
  v("dryrun", r.DryRun);
}

template <class V, class R>
void UpdatePayloadFields(V& v, R& r) {
  v("transaction", r.Transaction);
  v("dryrun", r.DryRun);
}

// Both package lists have the same type, so swapping their keys would still compile and would
// exchange installs with archives.
template <class V, class R>
void UpdateResponseFields(V& v, R& r) {
  v("transaction", r.Transaction);
  v("cran_update_available", r.CranUpdateAvailable);
  v("packages_to_install", r.PackagesToInstall);
  v("packages_to_archive", r.PackagesToArchive);
  v("result_message", r.ResultMessage);
  v("dryrun", r.DryRun);
}

}  // namespace

// The generic lambda is needed because a function template's name can't be passed as an argument
// by itself.
Result<void> FromJson(const nlohmann::json& v, CuratedCranAddPayload& out) {
  return codec::DecodeWith(v, out, "a curated-cran add request",
                           [](auto& d, auto& r) { AddPayloadFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, CuratedCranAddResponse& out) {
  return codec::DecodeWith(v, out, "a curated-cran add answer",
                           [](auto& d, auto& r) { AddResponseFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, CuratedCranUpdatePayload& out) {
  return codec::DecodeWith(v, out, "a curated-cran update request",
                           [](auto& d, auto& r) { UpdatePayloadFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, CuratedCranUpdateResponse& out) {
  return codec::DecodeWith(v, out, "a curated-cran update answer",
                           [](auto& d, auto& r) { UpdateResponseFields(d, r); });
}

json::Value ToJson(const CuratedCranAddPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { AddPayloadFields(e, r); });
}
json::Value ToJson(const CuratedCranAddResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { AddResponseFields(e, r); });
}
json::Value ToJson(const CuratedCranUpdatePayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { UpdatePayloadFields(e, r); });
}
json::Value ToJson(const CuratedCranUpdateResponse& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { UpdateResponseFields(e, r); });
}

}  // namespace kelvo::records
