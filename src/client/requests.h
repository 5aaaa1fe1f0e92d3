#pragma once
// Request builders and the two ways an answer is decoded, shared by every API area file of KelvoClient.
//
// Lenient (`Decoded`): a body that does not decode is no error; the result keeps what could be read, and a
// body that is not JSON reads as null. Strict (`DecodedStrict`, `ExpectStrict`): a body that does not read
// as the result is an error whose text is the decoder's own, after a "cannot decode the server's <what>: "
// only where the caller names a `what`. Both read invalid UTF-8 in texts as U+FFFD, not as a broken body.
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "client/http.h"
#include "client/http_internal.h"
#include "records/codec.h"
#include "util/error.h"
#include "util/json.h"

namespace kelvo::client {

inline HttpRequest BodylessRequest(std::string method, std::string url) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  return req;
}

inline HttpRequest JsonRequest(std::string method, std::string url, const json::Value& body) {
  HttpRequest req = BodylessRequest(std::move(method), std::move(url));
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::Encode(body, 0);
  return req;
}

// A request whose answer is a status, one record or nothing (an error record at most), or whose success is
// streamed to a body_sink: its kept body is limited to kRecordLimit instead of a list's kAnswerLimit.
inline HttpRequest ForRecord(HttpRequest req) {
  req.body_limit = kRecordLimit;
  return req;
}

// The body as a document, or the parser's reason it is not one. Nesting deeper than the reader goes is
// refused before any document is built, so a hostile body stays small.
Result<nlohmann::json> ParseBody(std::string_view body);
// The body as a document; a body that is not JSON (or is empty) gives null. Only running out of memory fails.
Result<nlohmann::json> LenientJson(std::string_view body);

// T needs a records::FromJson overload.
template <class T>
Result<T> Decoded(const Result<nlohmann::json>& j) {
  if (!j) return std::unexpected(j.error());
  try {
    T out{};
    (void)records::FromJson(*j, out);
    return out;
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
}

struct StrictText {
  const char* what = nullptr;   // names the answer in "cannot decode the server's <what>: "; none: no prefix
  const char* empty = nullptr;  // the reason given for an empty body; none: the parser's own
};

template <class T>
Result<T> DecodedStrict(std::string_view body, StrictText text = {}) {
  auto fail = [&](const std::string& why) -> Result<T> {
    if (!text.what) return Fail(why);
    return Fail("cannot decode the server's " + std::string(text.what) + ": " + why);
  };
  if (body.empty() && text.empty) return fail(text.empty);
  auto j = ParseBody(body);
  if (!j) return j.error().message == kOutOfMemory ? Fail(kOutOfMemory) : fail(j.error().message);
  try {
    T out{};
    if (auto r = records::FromJson(*j, out); !r) return fail(r.error().message);
    return out;
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
}

Result<void> assertStatusCode(int expected, const HttpResponse& resp);

// A sent request whose answer must have status `expected` and a body that decodes strictly.
template <class T>
Result<T> ExpectStrict(const Result<HttpResponse>& resp, int expected, StrictText text = {}) {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(expected, *resp); !ok) return std::unexpected(ok.error());
  return DecodedStrict<T>(resp->body, text);
}

}  // namespace kelvo::client
