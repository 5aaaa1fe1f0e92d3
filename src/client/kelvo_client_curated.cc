// Curated-CRAN sources: adding packages from a CRAN snapshot and moving the source to a newer one.
#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/curated.h"
#include "util/strings.h"

namespace kelvo::client {

// Posts a JSON payload to one source's curated-cran-add or curated-cran-update path and decodes
// the 200 answer into the matching response record.
Result<records::CuratedCranAddResponse> KelvoClient::CuratedCranAdd(
    uint64_t sourceId, const records::CuratedCranAddPayload& payload) {
  auto url = LocalUrl(Sprintf("sources/%llu/curated-cran-add", (unsigned long long)sourceId));
  return Decoded<records::CuratedCranAddResponse>(
      ExpectJson(Send(JsonRequest("POST", url, records::ToJson(payload))), 200));
}

Result<records::CuratedCranUpdateResponse> KelvoClient::CuratedCranUpdate(
    uint64_t sourceId, const records::CuratedCranUpdatePayload& payload) {
  // On some platforms uint64_t is unsigned long, so the cast keeps the argument in step with %llu.
  // Source 7 gives sources/7/curated-cran-update.
  auto url = LocalUrl(Sprintf("sources/%llu/curated-cran-update", (unsigned long long)sourceId));
  return Decoded<records::CuratedCranUpdateResponse>(
      ExpectJson(Send(JsonRequest("POST", url, records::ToJson(payload))), 200));
}

}  // namespace kelvo::client
