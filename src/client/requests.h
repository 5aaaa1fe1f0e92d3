#pragma once
// Request builders and answer decoding shared by every API area file of KelvoClient.
#include <new>
#include <nlohmann/json.hpp>
#include <string>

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

// Decoding problems of a success body are not errors: the result keeps what could be read. T needs a
// records::FromJson overload.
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

}  // namespace kelvo::client
