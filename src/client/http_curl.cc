// The libcurl transport behind HttpClient.
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/http.h"
#include "util/strings.h"

namespace kelvo::client {
namespace {

// Easy handles are pooled so that sequential requests reuse their connection and concurrent requests each
// get their own handle.
class HandlePool {
 public:
  ~HandlePool() {
    for (CURL* h : free_) curl_easy_cleanup(h);
  }
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        CURL* h = free_.back();
        free_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) {
    curl_easy_reset(h);  // keeps the connection cache
    std::lock_guard lock(mu_);
    free_.push_back(h);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> free_;
};

std::string MethodWord(const std::string& method) {
  // Errors name the method the way people write it: Get, Post, Delete.
  std::string m = ToLower(method);
  if (!m.empty()) m[0] = static_cast<char>(m[0] - 'a' + 'A');
  return m;
}

std::string ErrnoText(long err) {
  std::string s = std::strerror(static_cast<int>(err));
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct Transfer {
  HttpRequest* req;
  HttpResponse resp;
  std::optional<Error> source_error;
  bool sink_aborted = false;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new status line (after 100 Continue or a redirect)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp.headers.push_back(
        {std::string(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1)))});
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  if (t->req->body_sink) {
    if (!t->req->body_sink(chunk)) {
      t->sink_aborted = true;
      return 0;
    }
  } else {
    t->resp.body.append(chunk);
  }
  return size * n;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto r = t->req->body_source(buf, size * n);
  if (!r) {
    t->source_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

class CurlClient : public HttpClient, public std::enable_shared_from_this<CurlClient> {
 public:
  CurlClient(TransportOptions opts, std::shared_ptr<HandlePool> pool) : opts_(std::move(opts)), pool_(std::move(pool)) {}

  Result<HttpResponse> Do(HttpRequest req) override {
    CURL* h = pool_->Take();
    if (!h) return Fail("cannot create an HTTP handle");
    Transfer t{&req, {}, {}, false};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const auto& hd : req.headers) {
      if (EqualFold(hd.name, "X-Min-Compat-Version")) continue;
      if (EqualFold(hd.name, "Content-Type")) has_content_type = true;
      headers = curl_slist_append(headers, (hd.name + ": " + hd.value).c_str());
    }
    headers = curl_slist_append(headers, ("X-Min-Compat-Version: " + opts_.version).c_str());
    headers = curl_slist_append(headers, "Expect:");
    const bool has_body = !req.body.empty() || static_cast<bool>(req.body_source);
    if (has_body && !has_content_type) headers = curl_slist_append(headers, "Content-Type:");

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!opts_.unix_socket.empty()) {
      curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, opts_.unix_socket.c_str());
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
    }
    if (opts_.insecure_skip_verify) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    long timeout_ms = 0;
    if (opts_.timeout) timeout_ms = static_cast<long>(opts_.timeout->count());
    if (req.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*req.deadline - std::chrono::steady_clock::now());
      long l = std::max<long>(1, static_cast<long>(left.count()));
      timeout_ms = timeout_ms ? std::min(timeout_ms, l) : l;
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (opts_.unix_socket.empty() && timeout_ms) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);

    if (req.body_source) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (req.method != "GET" && req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    curl_slist_free_all(headers);
    pool_->Give(h);

    if (rc != CURLE_OK) {
      std::string prefix = MethodWord(req.method) + " \"" + req.url + "\": ";
      if (t.source_error) return Fail(prefix + t.source_error->message);
      if (t.sink_aborted) return Fail(prefix + "response body not accepted");
      if (rc == CURLE_COULDNT_CONNECT && !opts_.unix_socket.empty()) {
        return Fail(prefix + "dial unix " + opts_.unix_socket + ": connect: " +
                    (os_errno ? ErrnoText(os_errno) : std::string("connection failed")));
      }
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      return Fail(prefix + detail);
    }
    t.resp.status = static_cast<int>(status);
    return std::move(t.resp);
  }

  std::shared_ptr<HttpClient> WithNoTimeout() const override {
    TransportOptions o = opts_;
    o.timeout.reset();
    return std::make_shared<CurlClient>(std::move(o), pool_);
  }

 private:
  TransportOptions opts_;
  std::shared_ptr<HandlePool> pool_;
};

}  // namespace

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

Result<HttpResponse> HttpClient::Post(const std::string& url, const std::string& content_type, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers.push_back({"Content-Type", content_type});
  r.body = std::move(body);
  return Do(std::move(r));
}

std::shared_ptr<HttpClient> NewDefaultClient(TransportOptions opts) {
  return std::make_shared<CurlClient>(std::move(opts), std::make_shared<HandlePool>());
}

void GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

}  // namespace kelvo::client
