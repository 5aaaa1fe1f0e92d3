// The libcurl transport for remote servers. libcurl is loaded when the first remote request is made, so
// that the local commands do not pay for loading it and its dependencies.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/http.h"
#include "client/http_internal.h"
#include "platform/library.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::client {
namespace {

// libcurl's entry points, filled by LoadCurl. decltype takes the signatures from curl.h without
// linking against the functions, so the program starts on a system without libcurl.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Loads libcurl once; nullptr with *err set when it cannot be loaded.
const CurlApi* LoadCurl(std::string* err) {
  // call_once also makes later callers wait for the first, so the statics below can be read
  // without a lock afterwards. A failed load is remembered and not tried again.
  static std::once_flag once;
  static CurlApi api;
  static bool ok = false;
  static std::string load_error;
  std::call_once(once, [] {
    void* lib = nullptr;
    std::string reason;
    for (const char* name : {"libcurl.so.4", "libcurl.so", "libcurl.4.dylib", "libcurl.dylib"}) {
      auto loaded = platform::LoadSharedLibrary(name);
      if (loaded) {
        lib = *loaded;
        break;
      }
      reason = loaded.error();
    }
    if (!lib) {
      load_error = std::string("cannot load libcurl: ") + (reason.empty() ? "not found" : reason);
      return;
    }
    bool all = true;
    // Takes the pointer type from the field itself, so the cast cannot drift from CurlApi. A
    // missing symbol clears `all`, and the table is then not handed out.
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::LibrarySymbol(lib, name));
      all = all && fn;
    };
    sym(api.global_init, "curl_global_init");
    sym(api.easy_init, "curl_easy_init");
    sym(api.easy_setopt, "curl_easy_setopt");
    sym(api.easy_perform, "curl_easy_perform");
    sym(api.easy_getinfo, "curl_easy_getinfo");
    sym(api.easy_cleanup, "curl_easy_cleanup");
    sym(api.easy_reset, "curl_easy_reset");
    sym(api.easy_strerror, "curl_easy_strerror");
    sym(api.slist_append, "curl_slist_append");
    sym(api.slist_free_all, "curl_slist_free_all");
    if (!all) {
      load_error = "cannot load libcurl: a function is missing";
      return;
    }
    // Has to run before the first easy handle is made, and older libcurl versions do not allow two
    // threads in it at once; call_once covers both.
    api.global_init(CURL_GLOBAL_DEFAULT);
    ok = true;
  });
  if (!ok) {
    *err = load_error;
    return nullptr;
  }
  return &api;
}

// Easy handles are pooled so that sequential requests reuse their connection and concurrent requests each
// get their own handle.
class HandlePool {
 public:
  explicit HandlePool(const CurlApi* api) : api_(api) {}
  ~HandlePool() {
    for (CURL* h : free_) api_->easy_cleanup(h);
  }
  // Hands out the handle given back last, whose connection is the likeliest to be still open. The
  // lock ends before easy_init, so making a new handle holds up no other thread. Null when libcurl
  // cannot make one.
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        CURL* h = free_.back();
        free_.pop_back();
        return h;
      }
    }
    return api_->easy_init();
  }
  // Resets before the handle is back in the list: its options still point into the finished Do
  // (errbuf, the Transfer, the body), and another thread must not take it with those set.
  void Give(CURL* h) {
    api_->easy_reset(h);  // keeps the connection cache
    std::lock_guard lock(mu_);
    free_.push_back(h);
  }

 private:
  const CurlApi* api_;
  std::mutex mu_;
  std::vector<CURL*> free_;
};

// State of one request, shared by Do and the callbacks through their `user` pointer. A callback
// can only tell libcurl to stop, so it notes the cause here first and Do turns that into the error
// text. Lives on Do's stack, which is enough because the callbacks run inside easy_perform.
struct Transfer {
  HttpRequest* req;
  HttpResponse resp;
  std::optional<Error> source_error;
  bool sink_aborted = false;
  bool too_large = false;       // the kept body would pass the request's limit
  int head_status = 0;          // of the last status line seen
  std::optional<bool> sinking;  // decided at the first piece of the body
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new status line (after 100 Continue or a redirect)
    auto sp = line.find(' ');
    t->head_status = 0;
    // Reads at most three digits after the first space: in "HTTP/1.1 404 Not Found" the space is
    // at 8, so 9 to 11 give 404. Without a space the loop does not run and the status stays 0.
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
      t->head_status = t->head_status * 10 + (line[i] - '0');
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
  // No sink keeps the body, a sink alone takes it, and with sink_if the status decides. Storing
  // the answer keeps sink_if from being asked again for later pieces.
  if (!t->sinking) t->sinking = t->req->body_sink && (!t->req->sink_if || t->req->sink_if(t->head_status));
  if (*t->sinking) {
    if (!t->req->body_sink(chunk)) {
      t->sink_aborted = true;
      return 0;
    }
  } else {
    // Tested before the append, so the kept body never passes the limit: with 16777216 allowed and
    // 16777000 kept, 216 more bytes fit and a piece of 300 ends the transfer.
    if (!BodyFits(*t->req, t->resp.body.size(), chunk.size())) {
      t->too_large = true;
      return 0;
    }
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
  CurlClient(TransportOptions opts, std::shared_ptr<HandlePool> pool, const CurlApi* api,
             std::string load_error)
      : opts_(std::move(opts)), pool_(std::move(pool)), api_(api), load_error_(std::move(load_error)) {}

  Result<HttpResponse> Do(HttpRequest req) override {
    if (!api_) return Fail(ErrorPrefix(req) + load_error_);
    const CurlApi& c = *api_;
    CURL* h = pool_->Take();
    if (!h) return Fail("cannot create an HTTP handle");
    Transfer t{&req, {}, {}, false, false, 0, std::nullopt};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const auto& hd : req.headers) {
      if (EqualFold(hd.name, "X-Min-Compat-Version")) continue;
      if (EqualFold(hd.name, "Content-Type")) has_content_type = true;
      headers = c.slist_append(headers, (hd.name + ": " + hd.value).c_str());
    }
    headers = c.slist_append(headers, ("X-Min-Compat-Version: " + opts_.version).c_str());
    // A name with nothing after the colon removes a header libcurl would add itself: here "Expect:
    // 100-continue", which can delay a large body, and below the form Content-Type it gives a
    // POST.
    headers = c.slist_append(headers, "Expect:");
    const bool has_body = !req.body.empty() || static_cast<bool>(req.body_source);
    if (has_body && !has_content_type) headers = c.slist_append(headers, "Content-Type:");

    c.easy_setopt(h, CURLOPT_URL, req.url.c_str());
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for timeouts, which does not work with several threads.
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty string turns proxies off; left unset, libcurl would read them from the environment.
    c.easy_setopt(h, CURLOPT_PROXY, "");
    c.easy_setopt(h, CURLOPT_NOPROXY, "*");
    // The address is typed by the user: only HTTP(S) may be spoken, never file:// or other schemes.
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
    c.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    c.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    c.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    c.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
    c.easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!opts_.unix_socket.empty()) {
      c.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, opts_.unix_socket.c_str());
      c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
    }
    if (opts_.insecure_skip_verify) {
      c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    long timeout_ms = 0;
    if (opts_.timeout) timeout_ms = static_cast<long>(opts_.timeout->count());
    // An announced length past the limit is refused before the body; what arrives is counted in OnBody.
    if (!req.body_sink)
      c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                    static_cast<curl_off_t>(std::min<uint64_t>(req.body_limit, INT64_MAX)));
    if (req.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*req.deadline -
                                                                        std::chrono::steady_clock::now());
      // At least 1, since 0 means no limit to libcurl and a deadline already past must still end
      // the request. With the default 600000 ms and 5000 ms left, the smaller 5000 is used.
      long l = std::max<long>(1, static_cast<long>(left.count()));
      timeout_ms = timeout_ms ? std::min(timeout_ms, l) : l;
    }
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (opts_.unix_socket.empty() && timeout_ms) c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);

    if (req.body_source) {
      c.easy_setopt(h, CURLOPT_POST, 1L);
      c.easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
      c.easy_setopt(h, CURLOPT_READDATA, &t);
      c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      // libcurl keeps this pointer and does not copy, so req.body must stay unchanged until
      // easy_perform returns. The explicit size lets the body hold NUL bytes.
      c.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else {
      c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (req.method != "GET" && req.method != "POST")
      c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());

    CURLcode rc = c.easy_perform(h);
    long status = 0;
    long os_errno = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    c.easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    // Not before easy_perform has returned, as libcurl uses the list without copying it.
    c.slist_free_all(headers);
    // Last use of h: once it is back in the pool another thread may take it, so the getinfo calls
    // come before.
    pool_->Give(h);

    if (rc != CURLE_OK) {
      std::string prefix = ErrorPrefix(req);
      // Causes noted by the callbacks go first, as rc then says only that a callback stopped the
      // transfer.
      if (t.source_error) return Fail(prefix + t.source_error->message);
      if (t.sink_aborted) return Fail(prefix + "response body not accepted");
      if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return Fail(prefix + BodyTooLarge(req));
      if (rc == CURLE_COULDNT_CONNECT && !opts_.unix_socket.empty()) {
        return Fail(prefix + "dial unix " + opts_.unix_socket + ": connect: " +
                    (os_errno ? ErrnoText(static_cast<int>(os_errno)) : std::string("connection failed")));
      }
      std::string detail = errbuf[0] ? errbuf : c.easy_strerror(rc);
      return Fail(prefix + detail);
    }
    // An HTTP status such as 404 also ends here: it is an answer, not a transport failure.
    t.resp.status = static_cast<int>(status);
    return std::move(t.resp);
  }

  // Shares the pool, so the new client reuses open connections. A request's own deadline still
  // applies.
  std::shared_ptr<HttpClient> WithNoTimeout() const override {
    TransportOptions o = opts_;
    o.timeout.reset();
    return std::make_shared<CurlClient>(std::move(o), pool_, api_, load_error_);
  }

 private:
  TransportOptions opts_;
  std::shared_ptr<HandlePool> pool_;
  const CurlApi* api_;
  std::string load_error_;
};

}  // namespace

// The first call loads libcurl. When that fails a client is still returned, with a null api and
// the reason, and its Do answers each request with that error.
std::shared_ptr<HttpClient> NewRemoteClient(TransportOptions opts) {
  std::string err;
  const CurlApi* api = LoadCurl(&err);
  return std::make_shared<CurlClient>(std::move(opts), std::make_shared<HandlePool>(api), api, err);
}

}  // namespace kelvo::client
