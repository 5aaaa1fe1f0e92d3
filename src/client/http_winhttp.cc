// The WinHTTP transport for remote servers on Windows: the system's HTTP stack, TLS by Schannel against the
// system's certificate store. Requests are synchronous; one session per client keeps the connections.
#include "client/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "client/http_internal.h"
#include "util/strings.h"
#include "util/url.h"

namespace kelvo::client {
namespace {

using Clock = std::chrono::steady_clock;

// Converts UTF-8 to the UTF-16 that the Windows calls take, in two passes: the first call has no
// output buffer and only returns the size, the second fills the string. Empty input returns early
// because the API treats a zero length as an error.
std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The way back, with the same measure-then-fill pair. Lengths are passed explicitly, so the input
// needs no terminator and none ends up counted in the result.
std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's text for a WinHTTP or system error code.
std::string ErrorText(DWORD code) {
  // Allocated by FormatMessageW itself because of ALLOCATE_BUFFER, hence the cast of its address
  // below and the LocalFree.
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  // WinHTTP's own codes have their texts in winhttp.dll, not in the system table, so that module
  // is searched too, but only for codes in its range.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST && winhttp)
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = ::FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = Narrow(std::wstring_view(buf, n));
  if (buf) ::LocalFree(buf);
  // System messages end in a period and a line break; both go, so that callers can continue the
  // sentence, as `cause` in Exchange does with a parenthesis.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (!text.empty()) return text;
  // Wine's winhttp.dll has no message texts: Windows' own for the errors a user meets.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
  }
  // Codes without any text still stay identifiable by number.
  return "error " + std::to_string(code);
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits, highest first. "a:b" is
// 0x613A62, which splits into 24, 19, 41, 34 and gives "YTpi".
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // One or two bytes remain: the missing ones count as zero bits and '=' fills the group up to
  // four characters. "a:" gives "YTo=", a single "a" gives "YQ==".
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Replaces each %XX by its byte; "p%40ss" becomes "p@ss". A '%' without two hex digits after it is
// kept literally, so "100%" comes through unchanged, and '+' is not turned into a space.
std::string PercentDecoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "user:password" of the URL's authority, percent-decoded, or "" without one. libcurl sends it as Basic
// authentication, so this transport does too.
std::string UserInfo(const std::string& url) {
  auto sep = url.find("://");
  size_t start = sep == std::string::npos ? 0 : sep + 3;
  // The authority ends at the first of these characters, so an '@' in the path or query is not
  // mistaken for the end of the credentials.
  auto end = url.find_first_of("/?#", start);
  std::string_view authority(url.data() + start, (end == std::string::npos ? url.size() : end) - start);
  // The last '@' separates the host, which leaves an unescaped '@' inside a password with the
  // password.
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  auto info = authority.substr(0, at);
  auto colon = info.find(':');
  // Basic authentication needs the colon even when there is no password: "bob@host" yields "bob:".
  if (colon == std::string_view::npos) return PercentDecoded(info) + ":";
  return PercentDecoded(info.substr(0, colon)) + ":" + PercentDecoded(info.substr(colon + 1));
}

// The Content-Length the server announced, when it is a plain number.
std::optional<uint64_t> AnnouncedLength(const HttpResponse& resp) {
  std::string value = resp.GetHeader("Content-Length");
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum below cannot
  // overflow. A longer value counts as not announced.
  if (value.empty() || value.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Owns one WinHTTP handle and closes it on every way out of a scope. Copying is disabled because
// two owners would close the same handle twice.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// Why Schannel refused the server, from the flags WinHTTP reports before failing the request.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD len) {
  // The context is the address of `secure_failure` in Exchange, handed over with
  // WinHttpSendRequest; a notification without it has nowhere to store its flags.
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !info || len < sizeof(DWORD)) return;
  *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
}

// The flags are a bit mask and several can be set at once: an unknown authority together with a
// bad date gives both reasons, joined by a comma. With none of the listed flags the text stays
// general.
std::string SecureFailureText(DWORD flags) {
  std::string why;
  auto add = [&](DWORD f, const char* text) {
    if (!(flags & f)) return;
    if (!why.empty()) why += ", ";
    why += text;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "signed by an unknown authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "issued for another name");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "its revocation could not be checked");
  if (why.empty()) return "TLS handshake failed";
  return "the server's certificate is not trusted: " + why;
}

// Owns the session handle. A constructor has no Result to return, so a failed open leaves a null
// handle and its text here, and Exchange reports it on each request. Clients hold it by
// shared_ptr, so the handle closes once, after the last of them.
class Session {
 public:
  Session() {
    // Proxies are never used, whatever the system or the environment says.
    h_ = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                       0);
    if (!h_) error_ = ErrorText(::GetLastError());
  }
  ~Session() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  const std::string& error() const { return error_; }

 private:
  HINTERNET h_ = nullptr;
  std::string error_;
};

// Each request opens its own connection and request handles on the shared session and closes them
// when Exchange returns; what lasts between requests is the options and the session.
class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(TransportOptions opts, std::shared_ptr<Session> session)
      : opts_(std::move(opts)), session_(std::move(session)) {}

  // WinHttpSendRequest wants the total body size up front, and Exchange refuses a `body_source`
  // that comes without `body_length`.
  bool NeedsBodyLength() const override { return true; }

  Result<HttpResponse> Do(HttpRequest req) override {
    std::string prefix = ErrorPrefix(req);
    // The buffered body grows with what the server sends, so running out of memory becomes an
    // ordinary error of this request; unwinding has closed its handles by then.
    try {
      return Exchange(req, prefix);
    } catch (const std::bad_alloc&) {
      return Fail(prefix + kOutOfMemory);
    }
  }

  std::shared_ptr<HttpClient> WithNoTimeout() const override {
    // Only the client-wide limit is dropped; a deadline set on a request still holds. The copy
    // uses the same session.
    TransportOptions o = opts_;
    o.timeout.reset();
    return std::make_shared<WinHttpClient>(std::move(o), session_);
  }

 private:
  // Runs one request from start to end: URL, handles and options, headers, sending, the answer's
  // head, then its body. `limit` is called before each call that may block on the network, and
  // failures return with `prefix` in front.
  Result<HttpResponse> Exchange(HttpRequest& req, const std::string& prefix) {
    if (!session_->get()) return Fail(prefix + session_->error());
    auto fail = [&](DWORD code) { return Fail(prefix + ErrorText(code)); };
    // The earlier limit wins: a 30 s timeout with a deadline 10 s away leaves 10 s for the whole
    // exchange.
    std::optional<Clock::time_point> deadline = req.deadline;
    if (opts_.timeout) {
      auto d = Clock::now() + *opts_.timeout;
      if (!deadline || d < *deadline) deadline = d;
    }

    std::wstring url = Wide(WithoutUserInfo(req.url));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `url` instead of
    // copying. The parts are therefore not terminated and hold only while `url` lives.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwSchemeLength =
        DWORD(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
      return fail(::GetLastError());
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty() || target[0] != L'/') target.insert(0, L"/");
    // The extra part holds the query and the fragment; a fragment is for the client alone and does
    // not belong in a request.
    if (auto hash = target.find(L'#'); hash != std::wstring::npos) target.resize(hash);
    const bool tls = parts.nScheme == INTERNET_SCHEME_HTTPS;

    // Nothing goes over the network yet. `conn` is declared before `h`, so the request handle is
    // closed before the connection it belongs to.
    Handle conn(::WinHttpConnect(session_->get(), host.c_str(), parts.nPort, 0));
    if (!conn.h) return fail(::GetLastError());
    Handle h(::WinHttpOpenRequest(conn.h, Wide(req.method).c_str(), target.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  tls ? WINHTTP_FLAG_SECURE : 0));
    if (!h.h) return fail(::GetLastError());

    // As with libcurl: redirects are not followed, an answer is passed on as it comes.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(h.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // Set on the request handle, hence for this request only, and before sending, since the
    // handshake happens there.
    if (tls && opts_.insecure_skip_verify) {
      DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      if (!::WinHttpSetOption(h.h, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore))
        return fail(::GetLastError());
    }
    // Stays 0 unless the callback stores flags during a call below; `cause` reads it after the
    // failure.
    DWORD secure_failure = 0;
    ::WinHttpSetStatusCallback(h.h, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

    std::wstring headers;
    bool has_authorization = false;
    for (const auto& hd : req.headers) {
      // A value from the caller is skipped, as the client's own is added after the loop; the
      // header goes out once.
      if (EqualFold(hd.name, "X-Min-Compat-Version")) continue;
      if (EqualFold(hd.name, "Authorization")) has_authorization = true;
      headers += Wide(hd.name + ": " + hd.value + "\r\n");
    }
    headers += Wide("X-Min-Compat-Version: " + opts_.version + "\r\n");
    // An Authorization header given by the caller wins over credentials in the URL.
    if (!has_authorization) {
      if (std::string info = UserInfo(req.url); !info.empty())
        headers += Wide("Authorization: Basic " + Base64(info) + "\r\n");
    }

    // Each blocking call may take what is left of the overall limit.
    auto limit = [&]() -> bool {
      if (!deadline) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Zero means no timeout at all to WinHttpSetTimeouts, so a remainder that rounds down to 0
      // ms, such as 0.4 ms, has to count as passed.
      if (left <= 0) return false;
      int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
      return ::WinHttpSetTimeouts(h.h, ms, ms, ms, ms);
    };
    auto timed_out = [&] { return fail(ERROR_WINHTTP_TIMEOUT); };
    // For certificate and handshake failures the generic text says little, so the callback's
    // reasons are preferred when there are any; other codes get their usual text.
    auto cause = [&](DWORD code) {
      if (code != ERROR_WINHTTP_SECURE_FAILURE && code != ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        return fail(code);
      if (secure_failure) return Fail(prefix + SecureFailureText(secure_failure));
      // Wine reports an untrusted certificate as a secure channel error, without the reasons.
      return Fail(prefix + ErrorText(code) +
                  " (the TLS handshake failed or the server's certificate is not trusted)");
    };

    const bool streamed = static_cast<bool>(req.body_source);
    if (streamed && !req.body_length) return Fail(prefix + "the body's length is not known");
    uint64_t length = streamed ? *req.body_length : req.body.size();
    // WinHTTP takes the announced length as 32 bits.
    if (length > 0xffffffffull)
      return Fail(prefix + "the body is larger than 4 GiB (" + std::to_string(length) +
                  " bytes with all files of this run), kelvo's limit on Windows: split the list over several "
                  "runs");
    // A buffered body goes out with this call. For a streamed one only the total is announced here
    // and the loop below supplies the bytes. The header length of -1 means the string is
    // terminated.
    if (!limit()) return timed_out();
    if (!::WinHttpSendRequest(h.h, headers.c_str(), static_cast<DWORD>(-1L),
                              streamed || req.body.empty() ? WINHTTP_NO_REQUEST_DATA : req.body.data(),
                              streamed ? 0 : static_cast<DWORD>(req.body.size()), static_cast<DWORD>(length),
                              reinterpret_cast<DWORD_PTR>(&secure_failure)))
      return cause(::GetLastError());

    // The body in pieces, exactly as long as announced. A server that answers before taking all of it
    // (a refusal) makes a write fail: its answer is then read below and reported.
    std::optional<DWORD> write_error;
    if (streamed) {
      std::vector<char> buf(256 * 1024);
      uint64_t sent = 0;
      while (true) {
        auto n = req.body_source(buf.data(), buf.size());
        // Returning here closes the request with fewer bytes than announced, so the server cannot
        // take them for a complete body.
        if (!n) return Fail(prefix + n.error().message);
        if (*n == 0) break;
        // Checked before writing, so bytes beyond the announced length never leave.
        if (sent + *n > length) return Fail(prefix + "the body is longer than announced");
        size_t at = 0;
        // A write may take only part of the piece; the rest is offered again, with the time left
        // worked out anew.
        while (at < *n) {
          if (!limit()) return timed_out();
          DWORD wrote = 0;
          if (!::WinHttpWriteData(h.h, buf.data() + at, static_cast<DWORD>(*n - at), &wrote)) {
            write_error = ::GetLastError();
            break;
          }
          at += wrote;
        }
        if (write_error) break;
        sent += *n;
      }
      // After a failed write a short count is expected and says nothing about the source, so the
      // check applies only when all writes succeeded.
      if (!write_error && sent != length) return Fail(prefix + "the body is shorter than announced");
    }

    if (!limit()) return timed_out();
    // If there is no answer either, the earlier write error is reported, being the first thing
    // that went wrong. If there is one, the write error is dropped.
    if (!::WinHttpReceiveResponse(h.h, nullptr)) return cause(write_error ? *write_error : ::GetLastError());

    HttpResponse resp;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(h.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(::GetLastError());
    resp.status = static_cast<int>(status);
    // This call has no buffer and is meant to fail; it only sets `size` to the bytes needed,
    // terminator included.
    size = 0;
    ::WinHttpQueryHeaders(h.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (size) {
      std::wstring raw(size / sizeof(wchar_t), L'\0');
      if (::WinHttpQueryHeaders(h.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                &size, WINHTTP_NO_HEADER_INDEX)) {
        // On success `size` is in bytes without the terminator, so this cuts the trailing null.
        raw.resize(size / sizeof(wchar_t));
        std::string text = Narrow(raw);
        size_t at = text.find("\r\n");  // after the status line
        // `at` stands on the line break before the next line. In "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"
        // it goes 15, 21, 23 and stops there, as 23 + 2 is the text's size.
        while (at != std::string::npos && at + 2 < text.size()) {
          size_t end = text.find("\r\n", at + 2);
          std::string_view line(text.data() + at + 2,
                                (end == std::string::npos ? text.size() : end) - at - 2);
          // Split at the first colon, so a value such as "host:80" stays whole. Lines without a
          // colon, like the empty last one, are skipped, and repeated headers stay separate
          // entries.
          if (auto colon = line.find(':'); colon != std::string_view::npos)
            resp.headers.push_back({std::string(TrimSpace(line.substr(0, colon))),
                                    std::string(TrimSpace(line.substr(colon + 1)))});
          at = end;
        }
      }
    }

    // The body, within the request's limit: an announced length past it is refused before any of the body is
    // read, and each piece is checked before it is kept. Closing the request handle then drops the
    // connection.
    const bool sinking = req.body_sink && (!req.sink_if || req.sink_if(resp.status));
    // The answer to a HEAD may announce the length of a body that never follows, so its length is
    // not held against the limit. A sink keeps nothing here and is not limited either.
    if (!sinking && req.method != "HEAD") {
      if (auto announced = AnnouncedLength(resp); announced && !BodyFits(req, 0, *announced))
        return Fail(prefix + BodyTooLarge(req));
    }
    std::vector<char> buf(64 * 1024);
    while (true) {
      if (!limit()) return timed_out();
      DWORD got = 0;
      if (!::WinHttpReadData(h.h, buf.data(), static_cast<DWORD>(buf.size()), &got))
        return fail(::GetLastError());
      // A successful read of zero bytes marks the end of the body.
      if (got == 0) break;
      std::string_view chunk(buf.data(), got);
      if (sinking) {
        if (!req.body_sink(chunk)) return Fail(prefix + "response body not accepted");
      } else {
        // Also covers answers whose length was missing or not a plain number, which the check
        // above let through.
        if (!BodyFits(req, resp.body.size(), chunk.size())) return Fail(prefix + BodyTooLarge(req));
        resp.body.append(chunk);
      }
    }
    return resp;
  }

  TransportOptions opts_;
  std::shared_ptr<Session> session_;
};

}  // namespace

// Each call creates a session of its own. A session that cannot be opened does not show here but
// as the error of every request.
std::shared_ptr<HttpClient> NewRemoteClient(TransportOptions opts) {
  return std::make_shared<WinHttpClient>(std::move(opts), std::make_shared<Session>());
}

}  // namespace kelvo::client
