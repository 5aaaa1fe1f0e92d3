/*
 * Fills in the convenience calls over the virtual Do, picks a transport from the options, and
 * holds text and URL helpers for transports. Get and Post only build an HttpRequest and hand it to
 * Do, so limits, deadlines and failures are handled there. ErrorPrefix starts a request's error
 * text, and BodyTooLarge completes it when the answer passes the limit.
 */
#include "client/http.h"
#include "client/http_internal.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {

std::string HttpResponse::GetHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (EqualFold(h.name, name)) return h.value;
  return {};
}

Result<HttpResponse> HttpClient::Get(const std::string& url) {
  HttpRequest r;
  r.method = "GET";
  r.url = url;
  return Do(std::move(r));
}

Result<HttpResponse> HttpClient::Post(const std::string& url, const std::string& content_type,
                                      std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers.push_back({"Content-Type", content_type});
  r.body = std::move(body);
  return Do(std::move(r));
}

std::shared_ptr<HttpClient> NewDefaultClient(TransportOptions opts) {
  if (!opts.unix_socket.empty()) return NewUnixClient(std::move(opts));
  return NewRemoteClient(std::move(opts));
}

std::string MethodWord(const std::string& method) {
  std::string m = ToLower(method);
  // Works on ASCII, so the method must start with a letter: "DELETE" is lowered to "delete" and
  // becomes "Delete".
  if (!m.empty()) m[0] = static_cast<char>(m[0] - 'a' + 'A');
  return m;
}

std::string ErrorPrefix(const HttpRequest& req) {
  return MethodWord(req.method) + " \"" + WithoutUserInfo(req.url) + "\": ";
}

std::string BodyTooLarge(const HttpRequest& req) {
  uint64_t limit = req.body_limit;
  // A limit of 16777216 reads "16 MiB"; 1000 is no whole number of MiB and reads "1000 bytes".
  std::string size =
      limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  return "the server's answer is larger than " + size + ", the most this request accepts";
}

std::string JsonQuote(std::string_view s) {
  return json::EncodeString(s);
}

std::string PathOf(const std::string& url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto slash = url.find('/', start);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string HostOf(const std::string& url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto slash = url.find('/', start);
  return url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
}

}  // namespace kelvo::client
