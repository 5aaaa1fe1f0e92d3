#pragma once
// API tokens: the stored record, the creation request and answers, and the listing filters.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/nullable.h"
#include "records/repo_source.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::records {

// A filter of the token listing: 0 = none, 1 = only matching ("yes"), 2 = only not matching ("no").
using FilterSetting = int;
inline constexpr FilterSetting kFilterNone = 0, kFilterYes = 1, kFilterNo = 2;

struct TokenRecord {
  GUID Guid;                // "guid"
  std::string Description;  // "description"
  int64_t Created = 0;      // "created": seconds since the Unix epoch
  int64_t Expires = 0;      // "expires": seconds since the Unix epoch; 0 never expires
  RawJSON Info;             // "info"
  bool Revoked = false;     // "revoked"
};

struct TokenCreatePayload {
  std::vector<std::string> Sources;  // "sources": names, or the single entry "*" for all
  std::string Description;           // "description"
  int64_t ExpiresAfterDuration = 0;  // "expires_after_duration": nanoseconds; 0 never expires
};

// The only answer that carries the secret itself.
struct TokenCreateResult : TokenRecord {
  std::string Token;  // "token"
};

struct TokenRevokeResult {
  std::string Guid;  // "guid"
};

struct TokenWithMetadata : TokenRecord {
  bool AllowAllSources = false;                      // "allow_all_sources"
  std::optional<std::vector<SourceRecord>> Sources;  // "sources"; nullopt when the server sent null
};

// "" for no filter, else "revoked=yes" and the like.
std::string filterToQueryParam(const std::string& name, FilterSetting setting);
// "", or "?" and the non-empty filters joined by "&" (revoked first).
std::string filtersToQueryParams(FilterSetting revoked, FilterSetting expired);

Result<void> FromJson(const nlohmann::json& v, TokenRecord& out);
Result<void> FromJson(const nlohmann::json& v, TokenCreateResult& out);
Result<void> FromJson(const nlohmann::json& v, TokenRevokeResult& out);
Result<void> FromJson(const nlohmann::json& v, TokenWithMetadata& out);

json::Value ToJson(const TokenCreatePayload& v);
json::Value ToJson(const TokenRevokeResult& v);
// Fail when "info" holds text that is not JSON.
Result<json::Value> ToJson(const TokenRecord& v);
Result<json::Value> ToJson(const TokenWithMetadata& v);

}  // namespace kelvo::records
