/*
 * Maps the token messages to and from JSON and builds the query string of the token listing. Each
 * message has one field template, visited by a decoder or an encoder from codec, so reading and
 * writing share the same keys. Messages that extend the token record run TokenFields first and
 * then add their own keys.
 */
#include "records/token.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace kelvo::records {
namespace {

// R is deduced as const when a const record is encoded and as mutable when one is decoded. A field
// added here also appears in the creation result and in the form with metadata.
template <class V, class R>
void TokenFields(V& v, R& r) {
  v("guid", r.Guid);
  v("description", r.Description);
  v("created", r.Created);
  v("expires", r.Expires);
  v("info", r.Info);
  v("revoked", r.Revoked);
}

template <class V, class R>
void CreatePayloadFields(V& v, R& r) {
  v("sources", r.Sources);
  v("description", r.Description);
  v("expires_after_duration", r.ExpiresAfterDuration);
}

template <class V, class R>
void CreateResultFields(V& v, R& r) {
  TokenFields(v, r);
  v("token", r.Token);
}

template <class V, class R>
void RevokeResultFields(V& v, R& r) {
  v("guid", r.Guid);
}

template <class V, class R>
void WithMetadataFields(V& v, R& r) {
  TokenFields(v, r);
  v("allow_all_sources", r.AllowAllSources);
  v("sources", r.Sources);
}

}  // namespace

// A setting outside the named values counts as no filter. The name goes into the text without
// escaping, so it must already be fit for a URL.
std::string filterToQueryParam(const std::string& name, FilterSetting setting) {
  if (setting == kFilterYes) return name + "=yes";
  if (setting == kFilterNo) return name + "=no";
  return "";
}

std::string filtersToQueryParams(FilterSetting revoked, FilterSetting expired) {
  std::string q;
  // No revoked filter with expired set to yes gives "?expired=yes"; yes and no give
  // "?revoked=yes&expired=no".
  for (const std::string& p :
       {filterToQueryParam("revoked", revoked), filterToQueryParam("expired", expired)}) {
    if (p.empty()) continue;
    q += q.empty() ? "?" : "&";
    q += p;
  }
  return q;
}

Result<void> FromJson(const nlohmann::json& v, TokenRecord& out) {
  return codec::DecodeWith(v, out, "a token", [](auto& d, auto& r) { TokenFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, TokenCreateResult& out) {
  return codec::DecodeWith(v, out, "a token creation result",
                           [](auto& d, auto& r) { CreateResultFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, TokenRevokeResult& out) {
  return codec::DecodeWith(v, out, "a token revocation result",
                           [](auto& d, auto& r) { RevokeResultFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, TokenWithMetadata& out) {
  return codec::DecodeWith(v, out, "a token", [](auto& d, auto& r) { WithMetadataFields(d, r); });
}

json::Value ToJson(const TokenCreatePayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { CreatePayloadFields(e, r); });
}
json::Value ToJson(const TokenRevokeResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { RevokeResultFields(e, r); });
}
Result<json::Value> ToJson(const TokenRecord& v) {
  // Drives the encoder directly so that the error from Done() can reach the caller.
  codec::ObjectEncoder e;
  TokenFields(e, v);
  return e.Done();
}
Result<json::Value> ToJson(const TokenWithMetadata& v) {
  codec::ObjectEncoder e;
  WithMetadataFields(e, v);
  return e.Done();
}

}  // namespace kelvo::records
