/*
 * Serves HTTP/1.x over a Unix socket, loopback TCP or TLS, answering from a table of routes and
 * recording the requests. The Start methods end in Listen, which starts the acceptor thread; each
 * accepted connection gets a thread running Serve, which loops through ParseHead, ReadBody,
 * Respond and Answer. Routes, recorded requests, hooks and the connection list are shared under
 * mu_, and Respond and Match copy what they need so that hooks, predicates and handlers run
 * without it. A finished connection writes to the wake pipe so that the acceptor can join it; Stop
 * ends the acceptor through the same pipe, then shuts down and joins the rest.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kelvo::testing {
namespace {

// Limit for a request head, and for one trailer line after a chunked body.
constexpr size_t kMaxHead = 64 * 1024;
// Size of one read from a connection. Reply bodies are produced in pieces of four times this, 64
// KiB.
constexpr size_t kChunk = 16 * 1024;

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IEquals(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

// Strips spaces and tabs alone. A stray CR or LF stays in the text, so ParseHead can still find
// and refuse it.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// True when the comma-separated header value lists `token` (case-insensitive).
bool HasToken(const std::string& value, const std::string& token) {
  size_t start = 0;
  // Setting comma to the size makes the last item end the loop: in "close, TE" (9 characters) the
  // items start at 0 and 6, and then start becomes 10.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (IEquals(Trim(value.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool IsTchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Server threads must see a failed write as EPIPE, not a process-wide SIGPIPE.
void BlockSigpipe() {
  // Conn::Write passes MSG_NOSIGNAL on plain sockets, but SSL_write takes no such flag, so TLS
  // connections depend on this mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string OpenSslError() {
  // Takes the oldest entry off the calling thread's error queue; 0 means that the queue is empty.
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string HexOf(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half of the byte first: 0x4f becomes "4f".
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return HexOf(md, n);
}

// The first field with this name, compared without regard to case; repeated fields after it are
// not seen. An absent field and an empty one both give "", and HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

std::string RequestLine(const RecordedRequest& r) {
  std::string line = r.method + " " + r.path;
  // has_query, not the query's text, decides on the question mark, so "/a?" and "/a" stay
  // different lines.
  if (r.has_query) line += "?" + r.query;
  if (!r.body.empty()) line += " " + r.body;
  return line;
}

BodyGenerator RepeatedBody(std::string pattern, uint64_t size) {
  // An empty pattern would leave unit empty and the loop below without an end.
  if (pattern.empty()) pattern = " ";
  // Pieces of whole patterns near 64 KiB; the last one is cut to size.
  std::string unit;
  while (unit.size() < kChunk * 4) unit += pattern;
  // The count of bytes left lives in the closure, so a generator runs through its body once and
  // then returns empty strings, which Answer takes as the end. A 3-byte pattern makes a unit of
  // 65538 bytes, and a size of 100000 comes out as 65538 and 34462 bytes. The pattern stays
  // unbroken across pieces because the unit holds whole patterns.
  return [unit = std::move(unit), left = size]() mutable {
    std::string piece = unit.substr(0, static_cast<size_t>(std::min<uint64_t>(left, unit.size())));
    left -= piece.size();
    return piece;
  };
}

// Dumped without indentation, and line feeds inside strings are escaped, so the result is one line
// of a JSON Lines file.
std::string RecordToJsonLine(const RecordedRequest& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["method"] = r.method;
  j["path"] = r.path;
  j["query"] = r.query;
  j["has_query"] = r.has_query;
  nlohmann::ordered_json hs = nlohmann::ordered_json::array();
  for (const auto& [k, v] : r.headers) hs.push_back({k, v});
  j["headers"] = hs;
  // With body_cut set, ReadBody has already let the bytes go, and the length and hash it gathered
  // are the only source. Otherwise a long body is still in memory and is measured here.
  if (r.body_cut || r.body.size() > kRecordWholeBody) {
    // A record file must not grow by a whole upload (nor its writer's memory).
    j["body_length"] = r.body_cut ? r.body_size : r.body.size();
    j["body_sha256"] = r.body_cut ? r.body_sha256 : Sha256Hex(r.body);
    return j.dump();
  }
  j["body"] = r.body;
  // The exact bytes too, for a reader that compares binary bodies.
  std::string b64(4 * ((r.body.size() + 2) / 3) + 1, '\0');
  // Base64 writes 4 characters for each 3 bytes begun, plus a NUL: a 4-byte body needs 8 + 1. The
  // returned count leaves out the NUL, and the resize below drops it.
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                      reinterpret_cast<const unsigned char*>(r.body.data()), static_cast<int>(r.body.size()));
  b64.resize(static_cast<size_t>(n));
  j["body_base64"] = b64;
  // Upload bodies are binary; the record file is for people, so invalid UTF-8 is replaced.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Builds a route from one object of the routes file. Absent members keep the defaults of Route and
// unknown ones are ignored; a member of the wrong type throws std::runtime_error with a message
// that main prints.
Route RouteFromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) throw std::runtime_error("route is not a JSON object");
  Route r;
  auto str = [&](const char* key, std::string& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_string())
      throw std::runtime_error(std::string("route member \"") + key + "\" must be a string");
    out = j[key].get<std::string>();
  };
  auto num = [&](const char* key, int& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_number_integer())
      throw std::runtime_error(std::string("route member \"") + key + "\" must be an integer");
    out = j[key].get<int>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (!j.contains(key)) return;
    if (!j[key].is_boolean())
      throw std::runtime_error(std::string("route member \"") + key + "\" must be a boolean");
    out = j[key].get<bool>();
  };
  str("method", r.method);
  str("path", r.path);
  // Absent or null leaves the query unset, and Match then accepts a request with or without one.
  // An empty string is a condition of its own: it matches "/a?" but not "/a".
  if (j.contains("query") && !j["query"].is_null()) {
    std::string q;
    str("query", q);
    r.query = q;
  }
  num("status", r.status);
  if (j.contains("headers")) {
    const auto& h = j["headers"];
    // An object is the short form; the list of pairs can also repeat a name, as two Set-Cookie
    // headers need.
    if (h.is_object()) {
      for (const auto& [k, v] : h.items()) {
        if (!v.is_string()) throw std::runtime_error("header values must be strings");
        r.headers.emplace_back(k, v.get<std::string>());
      }
    } else if (h.is_array()) {
      for (const auto& p : h) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
          throw std::runtime_error("headers must be [name, value] pairs of strings");
        r.headers.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
      }
    } else {
      throw std::runtime_error("route member \"headers\" must be an object or a list of pairs");
    }
  }
  // A string is taken as it is and other JSON in its compact form, so a route can hold a JSON body
  // unquoted: {"a": 1} is sent as {"a":1}.
  auto text = [&](const char* key) { return j[key].is_string() ? j[key].get<std::string>() : j[key].dump(); };
  if (j.contains("body")) r.body = text("body");
  if (j.contains("body_equals")) r.body_equals = text("body_equals");
  str("body_file", r.body_file);
  if (j.contains("pieces")) {
    const auto& p = j["pieces"];
    if (!p.is_array() || !std::all_of(p.begin(), p.end(), [](const auto& e) { return e.is_string(); }))
      throw std::runtime_error("route member \"pieces\" must be a list of strings");
    for (const auto& e : p) r.pieces.push_back(e.get<std::string>());
  }
  if (j.contains("body_repeat")) {
    const auto& b = j["body_repeat"];
    // Asking for an unsigned number refuses negative sizes and fractions as well as other types.
    if (!b.is_object() || !b.contains("pattern") || !b["pattern"].is_string() ||
        b["pattern"].get<std::string>().empty() || !b.contains("size") || !b["size"].is_number_unsigned())
      throw std::runtime_error(
          "route member \"body_repeat\" must be {\"pattern\": non-empty string, \"size\": bytes}");
    // Knowing the length lets Answer send a Content-Length; a generator without one is sent
    // chunked.
    r.body_length = b["size"].get<uint64_t>();
    r.body_generator = RepeatedBody(b["pattern"].get<std::string>(), *r.body_length);
  }
  num("piece_delay_ms", r.piece_delay_ms);
  flag("chunked", r.chunked);
  if (j.contains("cut_after")) {
    if (!j["cut_after"].is_number_unsigned())
      throw std::runtime_error("route member \"cut_after\" must be a byte count");
    r.cut_after = j["cut_after"].get<uint64_t>();
  }
  flag("drop", r.drop);
  flag("hang", r.hang);
  num("delay_ms", r.delay_ms);
  num("times", r.times);
  if (r.method.empty() || r.path.empty()) throw std::runtime_error("route needs \"method\" and \"path\"");
  return r;
}

// A route with its state. Entries are held by shared_ptr, so a request still being answered keeps
// its entry alive while SetRoutes replaces the table.
struct TestServer::Entry {
  Route route;
  int used = 0;           // guarded by the server's mu_
  std::mutex handler_mu;  // one handler call at a time
};

// SSL_CTX_free accepts null, so the destructor also works when creating the context failed.
struct TestServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// One accepted connection. The fd is closed only by the owner after the thread is joined, so Stop() can
// shut it down without racing a reuse of the number.
struct TestServer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::thread th;
  // Set by the connection's thread when it has finished with the socket; ReapLocked looks at it
  // before joining.
  std::atomic<bool> done{false};
  std::string in;  // received, not yet consumed

  // Reads more into `in`; false on end of stream or error.
  bool Fill() {
    char buf[kChunk];
    for (;;) {
      ssize_t n;
      if (ssl) {
        // Zero or less covers an orderly close, an error and a timed-out read alike; all of them
        // end the connection.
        n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return false;
      } else {
        n = ::read(fd, buf, sizeof buf);
        // Only an interrupted call is tried again. When the receive timeout set in Accept runs
        // out, read fails with another errno and the connection ends.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      in.append(buf, static_cast<size_t>(n));
      return true;
    }
  }

  // Loops because one call may take just part of the data. On false, part of it may already be on
  // the wire, so the caller has to give up the connection rather than send something else.
  bool Write(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w;
      if (ssl) {
        // SSL_write takes an int length, so large buffers go out at most 1 MiB at a time.
        w = SSL_write(ssl, p, static_cast<int>(std::min(n, size_t{1} << 20)));
        if (w <= 0) return false;
      } else {
        w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool Write(const std::string& s) { return Write(s.data(), s.size()); }

  // A line ending in CRLF, without it; nullopt on EOF or when longer than `max`.
  std::optional<std::string> ReadLine(size_t max) {
    for (;;) {
      size_t pos = in.find("\r\n");
      if (pos != std::string::npos) {
        // The limit is tested twice: here for a line that arrived complete, and below for a buffer
        // that grows without a line end. Bytes after the CRLF stay in `in` for the next read.
        if (pos > max) return std::nullopt;
        std::string line = in.substr(0, pos);
        in.erase(0, pos + 2);
        return line;
      }
      if (in.size() > max || !Fill()) return std::nullopt;
    }
  }

  // Appends exactly n bytes to out; whatever was received beyond them stays buffered.
  bool ReadExact(size_t n, std::string& out) {
    while (in.size() < n)
      if (!Fill()) return false;
    out.append(in, 0, n);
    in.erase(0, n);
    return true;
  }

  // Passes the next n bytes to `take` as they arrive, never holding more than a read's worth.
  template <typename Take>
  bool ReadInto(uint64_t n, Take&& take) {
    while (n > 0) {
      // Bytes that came along with the head are used before the socket is read again. With n = 10
      // and 25 bytes buffered, take gets 10 and the other 15 remain as the start of the next
      // request.
      if (in.empty() && !Fill()) return false;
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, in.size()));
      take(in.data(), k);
      in.erase(0, k);
      n -= k;
    }
    return true;
  }

  // Closes our side gracefully: a peer still sending would otherwise get a reset that can eat the answer.
  void Linger() {
    // The TLS closing message has to go out before the write side is shut.
    if (ssl) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    size_t total = 0;
    pollfd p{fd, POLLIN, 0};
    // Reads and discards until the peer closes, 200 ms pass in silence or 1 MiB has gone by. Under
    // TLS these are raw encrypted bytes, which does not matter as nothing looks at them.
    while (total < (1u << 20) && ::poll(&p, 1, 200) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
  }
};

TestServer::TestServer() = default;

TestServer::~TestServer() {
  // All threads must be gone before the members they use are destroyed. The directory below exists
  // only if StartTls made it; a certificate written to a path the caller chose is left in place.
  Stop();
  if (!cert_dir_.empty()) {
    // The error_code overload reports failure without throwing, as a destructor requires.
    std::error_code ec;
    std::filesystem::remove_all(cert_dir_, ec);
  }
}

std::string TestServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool TestServer::StartUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its final NUL, so a length equal to the array's size is already too
  // long.
  if (path.size() >= sizeof addr.sun_path) {
    error_ = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  // bind refuses a path that exists, such as a socket file left by an earlier run, hence the
  // unlink before it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = "bind " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Remembered once bind has created the file, so that Stop can remove it.
  unix_path_ = path;
  return Listen(fd);
}

bool TestServer::StartTcp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Lets the server bind a fixed port again while closed connections of an earlier run are still
  // in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // For port 0 the system has picked a free one; reading the address back gives BaseUrl the real
  // number.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return Listen(fd);
}

// Makes a P-256 key and a self-signed certificate for localhost, valid for a week, and writes the
// certificate as PEM for clients to trust. The key stays in memory. The rest is StartTcp, with
// tls_ set so that Serve does a handshake first.
bool TestServer::StartTls(uint16_t port, const std::string& cert_out) {
  auto fail = [&](const std::string& what) {
    error_ = what + ": " + OpenSslError();
    return false;
  };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return fail("key generation");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509* x = cert.get();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(x, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial number fits eight bytes in DER without a leading zero to
  // keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Starts an hour in the past, so a client whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  // Issuer and subject are the same name: the certificate signs itself and serves as its own trust
  // anchor.
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  // The order matters: the authority key identifier is taken from the issuer's subject key
  // identifier, and the issuer is this same certificate, so that extension must already be there.
  // The alternative names cover both the host name and the address in BaseUrl.
  const std::pair<int, const char*> exts[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
      {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
  };
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) return fail(std::string("certificate extension ") + value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signed last, because the signature covers everything set above.
  if (X509_sign(x, key.get(), EVP_sha256()) == 0) return fail("certificate signing");

  std::string path = cert_out;
  if (path.empty()) {
    char tmpl[] = "/tmp/kelvo-tls-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error_ = std::string("mkdtemp: ") + std::strerror(errno);
      return false;
    }
    // Remembered so that the destructor removes the directory. mkdtemp makes it accessible to the
    // owner alone; the chmod lets clients under other users read the certificate.
    cert_dir_ = tmpl;
    ::chmod(tmpl, 0755);
    path = cert_dir_ + "/cert.pem";
  }
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    error_ = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = PEM_write_X509(f, x) == 1;
  // fclose comes first in the expression so that the file is closed even after a failed write; it
  // also reports errors from flushing the buffer.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    error_ = "cannot write " + path;
    return false;
  }
  cert_path_ = path;

  // Has to be in place before StartTcp, which starts the acceptor: connection threads read tls_
  // without a lock.
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (!tls_->ctx) return fail("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(tls_->ctx, x) != 1 || SSL_CTX_use_PrivateKey(tls_->ctx, key.get()) != 1)
    return fail("loading the certificate");
  return StartTcp(port);
}

// Takes over fd: it is closed here on failure, and otherwise kept in listen_fd_ until Stop closes
// it.
bool TestServer::Listen(int fd) {
  // Non-blocking: a finishing connection must never wait for the acceptor to drain the pipe.
  if (::listen(fd, 128) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::string("listen: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Woken by the pipe when a connection ends (it is released then) or the server stops; listens only while
// there is room for another connection.
void TestServer::AcceptLoop() {
  BlockSigpipe();
  for (;;) {
    bool room;
    {
      std::lock_guard lock(mu_);
      room = conns_.size() < max_conns_;
    }
    // poll ignores an entry with a negative fd. At the connection limit the listening socket is
    // therefore not watched, and new clients wait in the kernel's queue until a connection is
    // reaped.
    pollfd p[2] = {{wake_pipe_[0], POLLIN, 0}, {room ? listen_fd_ : -1, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) {
      char buf[256];
      // The pipe is emptied before reaping. A thread sets done before it writes its byte, so a
      // byte read here belongs to a connection that ReapLocked will find done, and one written
      // later wakes poll again.
      while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
      std::lock_guard lock(mu_);
      if (stopping_) return;
      ReapLocked();
      // Goes round again to work out room afresh, now that connections may have been released.
      continue;
    }
    if (room && (p[1].revents & POLLIN)) Accept();
  }
}

// The caller holds mu_. Joining under the lock can't deadlock, because a thread takes mu_ for the
// last time before it sets done.
void TestServer::ReapLocked() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if ((*it)->done) {
      (*it)->th.join();
      ::close((*it)->fd);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void TestServer::Accept() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::lock_guard lock(mu_);
  // Stop may have begun after poll returned; a connection added now would only have to be torn
  // down again.
  if (stopping_) {
    ::close(fd);
    return;
  }
  // A silent client: reads and writes that wait this long fail, and the connection ends.
  auto ms = idle_timeout_.count();
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv{.tv_sec = static_cast<time_t>(ms / 1000), .tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto c = std::make_unique<Conn>();
  c->fd = fd;
  Conn* raw = c.get();
  conns_.push_back(std::move(c));
  // Started with mu_ still held: even a thread that finishes at once can't be reaped before th has
  // been assigned.
  raw->th = std::thread([this, raw] {
    BlockSigpipe();
    Serve(raw);
    ::shutdown(raw->fd, SHUT_RDWR);  // the peer sees the end now; the fd itself is closed when reaped
    if (raw->ssl) SSL_free(raw->ssl);
    raw->ssl = nullptr;
    // Set before the byte is written. The other way round, the acceptor could wake, find the
    // connection unfinished and go back to sleep without releasing it.
    raw->done = true;
    char b = 'r';
    [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &b, 1);  // a full pipe already wakes the acceptor
  });
}

// Ends all threads, then closes the sockets and the pipe. A later call returns early, and a server
// that was never started passes through with nothing to join.
void TestServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
  }
  // Wakes replies that hang or wait out a delay; their predicates now see stopping_.
  cv_.notify_all();
  if (acceptor_.joinable()) {
    char b = 1;
    // The acceptor polls without a timeout, so a byte in the pipe is what makes it notice
    // stopping_.
    [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &b, 1);
    // Joined before the connections are collected, so that none is added or reaped while they are
    // being ended.
    acceptor_.join();
  }
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    // The list is moved out and the lock released before joining, because a connection's thread
    // may need mu_ to finish. The shutdown makes its blocked reads and writes return.
    conns.swap(conns_);
    for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& c : conns) {
    c->th.join();
    ::close(c->fd);
  }
  // Closed after the joins, since connection threads write to the pipe as their last step.
  for (int* fd : {&listen_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
}

// Added at the end of the table. Match takes the first route that fits, so an earlier one wins
// over this one.
void TestServer::AddRoute(Route r) {
  auto e = std::make_shared<Entry>();
  e->route = std::move(r);
  std::lock_guard lock(mu_);
  routes_.push_back(std::move(e));
}

// Replaces the whole table, with use counts starting again at 0. The old entries end up in the
// local vector, which is destroyed after the lock is released.
void TestServer::SetRoutes(std::vector<Route> routes) {
  std::vector<std::shared_ptr<Entry>> entries;
  for (auto& r : routes) {
    entries.push_back(std::make_shared<Entry>());
    entries.back()->route = std::move(r);
  }
  std::lock_guard lock(mu_);
  routes_.swap(entries);
}

void TestServer::AddJson(const std::string& method, const std::string& path, int status,
                         const std::string& body) {
  Route r;
  r.method = method;
  r.path = path;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  AddRoute(std::move(r));
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> TestServer::RequestLines() const {
  std::vector<std::string> out;
  for (const auto& r : Requests()) out.push_back(RequestLine(r));
  return out;
}

void TestServer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// False when the time runs out first. Respond adds to the list and notifies; with
// KeepRequests(false) the list does not grow, and a wait for more requests than it holds times
// out.
bool TestServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void TestServer::SetRecordHook(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

void TestServer::SetFallback(std::function<Reply(const RecordedRequest&)> fallback) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(fallback);
}

void TestServer::KeepRequests(bool keep) {
  std::lock_guard lock(mu_);
  keep_requests_ = keep;
}

void TestServer::SetBodyStreamer(BodyStreamer streamer) {
  std::lock_guard lock(mu_);
  streamer_ = std::move(streamer);
}

void TestServer::SetBodyLimit(uint64_t bytes, std::function<Reply(uint64_t limit)> too_large) {
  std::lock_guard lock(mu_);
  body_limit_ = bytes;
  too_large_ = std::move(too_large);
}

void TestServer::SetMaxConnections(size_t n) {
  std::lock_guard lock(mu_);
  // At least one: with a limit of 0 the acceptor would never watch the listening socket.
  max_conns_ = std::max<size_t>(1, n);
}

void TestServer::SetIdleTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mu_);
  // At least 1 ms, since a zero timeout on a socket means to wait forever. Connections already
  // accepted keep the value they were given.
  idle_timeout_ = std::max(timeout, std::chrono::milliseconds(1));
}

size_t TestServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  // Includes connections that have ended but have not been reaped yet.
  return conns_.size();
}

// Finds the first route that meets all its conditions and has uses left, and counts this use. It
// works on a copy of the table, so SetRoutes may replace the table meanwhile.
std::optional<TestServer::Matched> TestServer::Match(const RecordedRequest& req) {
  std::vector<std::shared_ptr<Entry>> routes;
  {
    std::lock_guard lock(mu_);
    routes = routes_;
  }
  for (const auto& e : routes) {
    const Route& r = e->route;
    if (r.method != req.method || r.path != req.path) continue;
    if (r.query && (!req.has_query || *r.query != req.query)) continue;
    if (r.body_equals && *r.body_equals != req.body) continue;
    // Outside the lock: a predicate may be slow or use the server.
    if (r.body_matches && !r.body_matches(req.body)) continue;
    std::lock_guard lock(mu_);
    // Test and increment happen under one lock, so two connections can't both take the last use.
    // With times = 1 the first request gets call 1 and the second falls through to the next
    // matching route, so a list of such routes answers a sequence. A negative value means no
    // limit.
    if (r.times >= 0 && e->used >= r.times) continue;
    return Matched{e, ++e->used};
  }
  return std::nullopt;
}

bool TestServer::SleepUnlessStopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value: false after the full time, true as soon as the server
  // stops. Notifications for new requests also wake it, but the predicate sends it back to
  // waiting.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

namespace {

struct Head {
  std::string method, target, version;
  Headers headers;
};

// Parses the request head (without the final blank line); false when malformed.
bool ParseHead(const std::string& text, Head& h) {
  size_t eol = text.find("\r\n");
  std::string line = text.substr(0, eol);
  size_t s1 = line.find(' ');
  size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
  // The request line must hold exactly two spaces; a third one is refused rather than made part of
  // the version.
  if (s2 == std::string::npos || line.find(' ', s2 + 1) != std::string::npos) return false;
  h.method = line.substr(0, s1);
  h.target = line.substr(s1 + 1, s2 - s1 - 1);
  h.version = line.substr(s2 + 1);
  if (h.method.empty() || !std::all_of(h.method.begin(), h.method.end(), IsTchar)) return false;
  if (h.version != "HTTP/1.1" && h.version != "HTTP/1.0") return false;
  if (h.target.empty()) return false;
  // pos stands at the CRLF before the next line. In "GET / HTTP/1.1\r\nHost: a\r\nX: b" it is 14,
  // then 23, and then npos after the last line, which has no CRLF of its own.
  for (size_t pos = eol; pos != std::string::npos && pos + 2 <= text.size();) {
    size_t start = pos + 2;
    size_t end = text.find("\r\n", start);
    std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    if (l.empty()) continue;
    size_t colon = l.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    std::string name = l.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTchar)) return false;  // also rejects obsolete line folding
    // The first colon separates name and value, so "Host: localhost:80" keeps its port.
    std::string value = Trim(l.substr(colon + 1));
    if (value.find_first_of("\r\n") != std::string::npos) return false;
    h.headers.emplace_back(name, value);
  }
  return true;
}

// Splits a request target into raw path and query; absolute-form targets lose their scheme and host.
bool SplitTarget(std::string target, std::string& path, std::string& query, bool& has_query) {
  for (const char* scheme : {"http://", "https://"}) {
    if (target.rfind(scheme, 0) == 0) {
      size_t slash = target.find('/', std::strlen(scheme));
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
  }
  // Reading target[0] relies on ParseHead having refused an empty target.
  if (target[0] != '/' && target != "*") return false;
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string::npos ? "" : target.substr(q + 1);
  has_query = q != std::string::npos;
  return true;
}

// How the request's body is framed: chunked, or `length` bytes. "" when the headers are sound, else why not.
std::string BodyFraming(const Headers& headers, bool& chunked, uint64_t& length) {
  std::string te, cl;
  bool has_te = false, has_cl = false;
  for (const auto& [k, v] : headers) {
    if (IEquals(k, "Transfer-Encoding")) {
      // Repeated fields are joined as one list, so "chunked" given twice becomes "chunked,chunked"
      // and is refused below.
      te += (has_te ? "," : "") + v;
      has_te = true;
    } else if (IEquals(k, "Content-Length")) {
      // A repeated length is accepted when its text is the same; otherwise the end of the body
      // would be in doubt.
      if (has_cl && v != cl) return "conflicting Content-Length";
      cl = v;
      has_cl = true;
    }
  }
  if (has_te && has_cl) return "both Transfer-Encoding and Content-Length";
  if (has_te) {
    if (!IEquals(Trim(te), "chunked")) return "unsupported Transfer-Encoding";
    chunked = true;
  } else if (has_cl) {
    // At most 15 digits, so stoull can't overflow.
    if (cl.empty() || cl.size() > 15 || !std::all_of(cl.begin(), cl.end(), ::isdigit))
      return "malformed Content-Length";
    length = std::stoull(cl);
  }
  return "";
}

Reply ReplyOf(const Route& r) {
  return Reply{.status = r.status,
               .headers = r.headers,
               .body = r.body,
               .body_file = r.body_file,
               .pieces = r.pieces,
               .body_generator = r.body_generator,
               .body_length = r.body_length,
               .piece_delay_ms = r.piece_delay_ms,
               .chunked = r.chunked,
               .cut_after = r.cut_after,
               .drop = r.drop,
               .hang = r.hang,
               .delay_ms = r.delay_ms};
}

// A plain-text 500 for a route the server cannot carry out, so the mistake shows in the test.
void MakeError(Reply& r, const std::string& why) {
  // Replaces the reply as a whole, so leftovers such as pieces, chunked or cut_after do not affect
  // the error.
  r = Reply{.status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = "test server: " + why + "\n"};
}

}  // namespace

// Records the request, then makes its answer: the matching route's, the fallback's, or a 404.
Reply TestServer::Respond(const RecordedRequest& req) {
  std::function<void(const RecordedRequest&)> hook;
  std::function<Reply(const RecordedRequest&)> fallback;
  {
    std::lock_guard lock(mu_);
    // Recorded before matching, so requests that no route answers show up as well.
    if (keep_requests_) requests_.push_back(req);
    hook = hook_;
    fallback = fallback_;
  }
  cv_.notify_all();
  // Called without mu_, on the connection's own thread. Several connections may call it at the
  // same time, so a hook has to guard its own state.
  if (hook) hook(req);

  Reply reply;
  auto m = Match(req);
  if (!m && fallback) {
    try {
      reply = fallback(req);
    } catch (const std::exception& e) {
      MakeError(reply, std::string("handler failed: ") + e.what());
    }
  } else if (!m) {
    nlohmann::json body = {{"code", 1},
                           {"error", "test server: no route for " + req.method + " " + req.path},
                           {"payload", nullptr}};
    reply.status = 404;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body.dump();
  } else if (const Route& r = m->entry->route; r.handler) {
    // A slow handler holds up other requests for its own route, not the rest of the server.
    std::lock_guard lock(m->entry->handler_mu);
    try {
      reply = r.handler(req, m->call);
    } catch (const std::exception& e) {  // shown to the test instead of ending the process
      MakeError(reply, std::string("handler failed: ") + e.what());
    }
  } else {
    reply = ReplyOf(r);
  }
  return reply;
}

// Runs one connection from handshake to end, one request after another. Returning ends it: the
// thread body in Accept then shuts down the socket and frees the TLS state.
void TestServer::Serve(Conn* c) {
  if (tls_) {
    c->ssl = SSL_new(tls_->ctx);
    if (!c->ssl) return;
    SSL_set_fd(c->ssl, c->fd);
    if (SSL_accept(c->ssl) != 1) return;
  }
  // After such an error it is unknown where the next request would start, so the answer announces
  // the close and the connection ends.
  auto bad_request = [&](const std::string& why) {
    std::string body = "test server: bad request: " + why + "\n";
    c->Write("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    c->Linger();
  };

  for (;;) {
    // Head: up to the blank line. Stray line ends between requests are allowed.
    size_t end;
    for (;;) {
      while (c->in.rfind("\r\n", 0) == 0) c->in.erase(0, 2);
      end = c->in.find("\r\n\r\n");
      if (end != std::string::npos) break;
      if (c->in.size() > kMaxHead) return bad_request("request head too large");
      if (!c->Fill()) return;  // peer closed (or Stop); a half-sent head gets no answer
    }
    // Needed besides the test in the loop: a single read can bring both the bytes past the limit
    // and the blank line.
    if (end > kMaxHead) return bad_request("request head too large");
    Head h;
    bool ok = ParseHead(c->in.substr(0, end), h);
    // Removes the head and its blank line; what follows in the buffer is the body or the next
    // request.
    c->in.erase(0, end + 4);
    if (!ok) return bad_request("malformed request head");
    RecordedRequest req;
    req.method = h.method;
    req.headers = h.headers;
    if (!SplitTarget(h.target, req.path, req.query, req.has_query))
      return bad_request("malformed request target");

    bool chunked = false;
    uint64_t length = 0;
    if (std::string why = BodyFraming(h.headers, chunked, length); !why.empty()) return bad_request(why);
    auto too_large = [&] {
      Reply reply;
      {
        std::lock_guard lock(mu_);
        if (!too_large_) return bad_request("body too large");
        reply = too_large_(body_limit_);
      }
      // The rest of the body is still unread, so the connection can't be used for another request.
      Answer(c, req, reply, false);
      c->Linger();
    };
    // Tested before "100 Continue" is sent, so a client that waits for it is turned away without
    // sending the body. A chunked body has length 0 here, and ReadBody checks it as it grows.
    if (length > BodyLimit()) return too_large();
    if ((chunked || length > 0) && h.version == "HTTP/1.1" &&
        HasToken(req.Header("Expect"), "100-continue")) {
      if (!c->Write("HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    switch (ReadBody(c, req, chunked, length)) {
      case BodyEnd::kRead:
        break;
      case BodyEnd::kClosed:
        return;
      case BodyEnd::kTooLarge:
        return too_large();
      case BodyEnd::kBadChunk:
        return bad_request("malformed chunk");
      case BodyEnd::kBadTrailer:
        return bad_request("malformed trailer");
    }

    // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes unless asked to keep it.
    bool keep_alive = h.version == "HTTP/1.1" ? !HasToken(req.Header("Connection"), "close")
                                              : HasToken(req.Header("Connection"), "keep-alive");

    Reply reply = Respond(req);
    if (!Answer(c, req, reply, keep_alive)) return;
    if (!keep_alive) {
      c->Linger();
      return;
    }
  }
}

uint64_t TestServer::BodyLimit() const {
  std::lock_guard lock(mu_);
  return body_limit_;
}

// Reads the body into req, or into a sink if a streamer supplies one. The settings are copied once
// at the start, so a change made meanwhile does not affect a body half read.
TestServer::BodyEnd TestServer::ReadBody(Conn* c, RecordedRequest& req, bool chunked, uint64_t length) {
  BodyStreamer streamer;
  bool keep;
  uint64_t limit;
  {
    std::lock_guard lock(mu_);
    streamer = streamer_;
    keep = keep_requests_ || hook_;
    limit = body_limit_;
  }
  // The streamer sees the method, target and headers but no body yet. If it returns no sink, the
  // body is collected in memory.
  if (streamer) req.sink = streamer(req);
  // A streamed body is hashed only when someone looks at the request afterwards.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(nullptr, EVP_MD_CTX_free);
  if (req.sink && keep) {
    sha.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  } else if (!req.sink && !chunked) {
    req.body.reserve(static_cast<size_t>(length));
  }
  auto take = [&](const char* p, size_t n) {
    req.body_size += n;
    if (!req.sink) {
      req.body.append(p, n);
      return;
    }
    req.sink->Write(p, n);
    if (!sha) return;
    // Comes before the body_cut test so that the hash covers the whole body, including what is no
    // longer kept.
    EVP_DigestUpdate(sha.get(), p, n);
    if (req.body_cut) return;
    if (req.body.size() + n <= kRecordWholeBody) {
      req.body.append(p, n);
    } else {
      // Swapping with an empty string gives the memory back, which clear() need not do. From here
      // on only the size and the hash grow.
      std::string().swap(req.body);
      req.body_cut = true;
    }
  };
  if (chunked) {
    for (;;) {
      auto line = c->ReadLine(4096);
      if (!line) return BodyEnd::kBadChunk;
      std::string hex = Trim(line->substr(0, line->find(';')));
      // Extensions after ";" are dropped: "1a;x=y" means 26 bytes. Eight digits at most keep one
      // chunk below 4 GiB, so the sum in the limit test can't overflow.
      if (hex.empty() || hex.size() > 8 || !std::all_of(hex.begin(), hex.end(), ::isxdigit))
        return BodyEnd::kBadChunk;
      uint64_t n = std::stoull(hex, nullptr, 16);
      if (n == 0) break;
      // Judged by the announced size, before any of this chunk is read.
      if (req.body_size + n > limit) return BodyEnd::kTooLarge;
      std::string crlf;
      if (!c->ReadInto(n, take) || !c->ReadExact(2, crlf)) return BodyEnd::kClosed;
      if (crlf != "\r\n") return BodyEnd::kBadChunk;
    }
    for (;;) {  // trailers, ignored
      auto t = c->ReadLine(kMaxHead);
      if (!t) return BodyEnd::kBadTrailer;
      if (t->empty()) break;
    }
  } else if (length > 0 && !c->ReadInto(length, take)) {
    return BodyEnd::kClosed;
  }
  if (req.body_cut) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Needed only for a cut body; one that is still held whole can be hashed when it is written
    // out.
    EVP_DigestFinal_ex(sha.get(), md, &n);
    req.body_sha256 = HexOf(md, n);
  }
  return BodyEnd::kRead;
}

// Sends the reply. True means that it went out complete and the connection can carry another
// request; false means that it must end, whether the route asked for that, a write failed or the
// server is stopping.
bool TestServer::Answer(Conn* c, const RecordedRequest& req, Reply& reply, bool keep_alive) {
  if (reply.drop) return false;
  if (reply.hang) {
    std::unique_lock lock(mu_);
    // A timed wait: the untimed one is versioned GLIBCXX_3.4.30 in GCC 12's library, newer than RHEL 9's.
    while (!cv_.wait_for(lock, std::chrono::hours(1), [&] { return stopping_; })) {
    }
    return false;
  }
  if (reply.delay_ms > 0 && !SleepUnlessStopped(std::chrono::milliseconds(reply.delay_ms))) return false;

  // Counts the sources that are set. An error made here replaces them with a plain body before the
  // length is taken.
  int sources =
      !reply.body.empty() + !reply.body_file.empty() + !reply.pieces.empty() + !!reply.body_generator;
  if (sources > 1)
    MakeError(reply, "a route sets more than one of body, body_file, pieces and body_generator");
  std::optional<uint64_t> length = reply.body.size();  // unknown for a generator without body_length
  std::ifstream file;
  if (!reply.body_file.empty()) {
    file.open(reply.body_file, std::ios::binary);
    struct stat st {};
    if (!file || ::stat(reply.body_file.c_str(), &st) != 0) {
      // The stream is closed so that next() does not read from it, and the length is taken again
      // from the error text.
      file.close();
      MakeError(reply, "cannot read " + reply.body_file);
      length = reply.body.size();
    } else {
      length = static_cast<uint64_t>(st.st_size);
    }
  } else if (!reply.pieces.empty()) {
    length = 0;
    for (const auto& p : reply.pieces) *length += p.size();
  } else if (reply.body_generator) {
    length = reply.body_length;
  }
  // Without a known length, chunks are the way to mark where the body ends.
  bool chunked = reply.chunked || !length;

  bool no_body = reply.status < 200 || reply.status == 204 || reply.status == 304;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  if (!no_body) {
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + std::to_string(*length) + "\r\n";
  }
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!c->Write(head)) return false;
  // A HEAD request still gets the framing header of the body it would have received.
  if (no_body || req.method == "HEAD") return true;

  size_t next_piece = 0;
  uint64_t offset = 0;
  std::string piece;
  auto next = [&]() -> bool {  // the next piece of the body into `piece` (maybe empty); false at the end
    piece.clear();
    if (file.is_open()) {
      piece.resize(kChunk * 4);
      file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.resize(static_cast<size_t>(file.gcount()));
      return !piece.empty();
    }
    if (!reply.pieces.empty()) {
      // The index marks the end here, not an empty piece, because a route may list empty pieces.
      if (next_piece == reply.pieces.size()) return false;
      piece = reply.pieces[next_piece++];
      return true;
    }
    if (reply.body_generator) {
      piece = reply.body_generator();
      return !piece.empty();
    }
    if (offset >= reply.body.size()) return false;
    piece = reply.body.substr(offset, kChunk * 4);
    offset += piece.size();
    return true;
  };

  uint64_t sent = 0;
  // The length is tested first, so a source is not asked for more once everything promised has
  // been sent.
  while ((!length || sent < *length) && next()) {
    if (reply.piece_delay_ms > 0 && !SleepUnlessStopped(std::chrono::milliseconds(reply.piece_delay_ms)))
      return false;
    // A file that has grown or a generator that gives too much is trimmed to the announced length.
    if (length) piece.resize(static_cast<size_t>(std::min<uint64_t>(piece.size(), *length - sent)));
    // cut_after counts body bytes, not the head or chunk framing. With cut_after 10 and pieces of
    // 6 bytes, the second is cut to 4 and the connection ends; 0 sends the head alone.
    bool cut = reply.cut_after && sent + piece.size() >= *reply.cut_after;
    if (cut) piece.resize(static_cast<size_t>(*reply.cut_after - sent));
    sent += piece.size();
    // A chunk of size zero would end a chunked body, so empty pieces are left out.
    if (!piece.empty()) {
      bool ok;
      if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        ok = c->Write(size + piece + "\r\n");
      } else {
        ok = c->Write(piece);
      }
      if (!ok) return false;
    }
    if (cut) return false;
  }
  // A cut past the end still ends the connection; so does a generator that fell short of its length.
  if (reply.cut_after || (length && sent < *length)) return false;
  // The zero-size chunk and the empty line end a chunked body; with a Content-Length, the count
  // itself does.
  return !chunked || c->Write("0\r\n\r\n");
}

}  // namespace kelvo::testing
