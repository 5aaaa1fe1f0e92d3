#pragma once
// The HTTP wrapper every request goes through. Do() stamps "X-Min-Compat-Version" with the tool's version.
// A client may be used from several threads at once; each request takes its own connection handle and
// connections are reused between requests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kelvo::client {

struct Header {
  std::string name;
  std::string value;
};

// The most of an answer's body a request keeps (HttpRequest::body_limit): a list, and a status answer or a
// single record. A server whose answer never ends costs an error, not all the memory there is.
inline constexpr uint64_t kAnswerLimit = uint64_t{256} << 20;
inline constexpr uint64_t kRecordLimit = uint64_t{16} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is streamed from it (length unknown: chunked). Fill `buf` with up to `len` bytes and
  // return the count, 0 at the end, or an error to abort the request.
  std::function<Result<size_t>(char* buf, size_t len)> body_source;
  // The exact length of body_source's body, for a transport that sends it with Content-Length
  // (NeedsBodyLength); a body that then ends short or runs long aborts the request.
  std::optional<uint64_t> body_length;
  // An own deadline; unset means the client's overall limit (if it has one).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When set, the response body is passed here in pieces instead of being kept; return false to abort.
  std::function<bool(std::string_view chunk)> body_sink;
  // When set, body_sink takes only the bodies of answers this accepts, asked once with the final status
  // before any of the body; the others are kept in `body` (an error answer, say).
  std::function<bool(int status)> sink_if;
  // The most body bytes kept in HttpResponse::body; a longer answer (announced or arriving) ends the request
  // with an error. What goes to body_sink is not counted.
  uint64_t body_limit = kAnswerLimit;
};

struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  std::string GetHeader(std::string_view name) const;  // first match ignoring case, or ""
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request. A transport failure is an error whose text names the method and URL and the cause
  // (for a Unix socket: "dial unix <path>: connect: <reason>").
  virtual Result<HttpResponse> Do(HttpRequest req) = 0;
  // Whether a streamed body must come with its length: WinHTTP (under Wine, at least) cannot stream a body
  // with chunked coding, the other transports do.
  virtual bool NeedsBodyLength() const { return false; }
  // Same transport and version, no overall time limit.
  virtual std::shared_ptr<HttpClient> WithNoTimeout() const = 0;

  Result<HttpResponse> Get(const std::string& url);
  Result<HttpResponse> Post(const std::string& url, const std::string& content_type, std::string body);
};

struct TransportOptions {
  std::string version;      // X-Min-Compat-Version
  std::string unix_socket;  // dial this socket for every request when non-empty
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(600);  // overall, per request
  // Local socket only; a full listen queue is tried again until then.
  std::chrono::milliseconds connect_timeout{30000};
  bool insecure_skip_verify = false;  // TLS certificate checks off
};

// The transport for `opts`: the own HTTP/1.1 code when `unix_socket` is set, else libcurl, loaded on the
// first remote request (its global set-up runs then, once), or WinHTTP on Windows. Environment and system
// proxies are never used.
std::shared_ptr<HttpClient> NewDefaultClient(TransportOptions opts);

}  // namespace kelvo::client
