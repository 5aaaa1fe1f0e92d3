#pragma once
// Shared pieces of the two transports.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/http.h"

namespace kelvo::client {

std::shared_ptr<HttpClient> NewUnixClient(TransportOptions opts);
// The remote transport: libcurl (http_curl.cc), WinHTTP on Windows (http_winhttp.cc).
std::shared_ptr<HttpClient> NewRemoteClient(TransportOptions opts);

// The error text when the answer does not fit in memory.
inline constexpr const char* kOutOfMemory = "out of memory reading the server's answer";

// The body limit of a request (HttpRequest::body_limit), the same in every transport: an announced length is
// checked before any of the body is read, and each piece before it is kept; past the limit the request fails
// with ErrorPrefix(req) + BodyTooLarge(req), and the connection is not used again. Pieces a body_sink takes
// are not counted.
inline bool BodyFits(const HttpRequest& req, uint64_t kept, uint64_t more) {
  return kept <= req.body_limit && more <= req.body_limit - kept;
}
std::string BodyTooLarge(const HttpRequest& req);

std::string MethodWord(const std::string& method);  // "GET" -> "Get", for error texts
// `Get "https://host/__api__/x": ` before a transport error, without the URL's user information.
std::string ErrorPrefix(const HttpRequest& req);
std::string JsonQuote(std::string_view s);
std::string PathOf(const std::string& url);  // "/__api__/x?y" of "http://unix/__api__/x?y"
std::string HostOf(const std::string& url);  // "unix"

}  // namespace kelvo::client
