#pragma once
// A scripted HTTP/1.1 server for tests: answers requests from a list of routes and records every request.
// A route answers with a canned reply or through a handler; bodies can be streamed, paced and cut short.
//
// Listens on a Unix-domain socket, on 127.0.0.1 TCP, or on 127.0.0.1 TLS with a self-signed certificate made
// at start. One thread accepts; each connection gets its own thread (keep-alive, Content-Length and chunked
// request bodies, "Expect: 100-continue"). Malformed requests get 400 and the connection is closed.
// At most SetMaxConnections() connections are served at once (more wait to be accepted); one whose client
// stays silent for the idle time-out is closed, and a closed one is released at once.
//
// Every request is recorded before it is answered, so a test that sees its response also sees its record.
// All public members are thread-safe. Stop() closes every connection and wakes hanging, delayed and paced
// routes, so it returns promptly whatever the routes do (short of a handler that does not return); the
// destructor calls it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Bodies up to this size are recorded whole; longer ones as their length and SHA-256.
constexpr uint64_t kRecordWholeBody = uint64_t{16} << 20;

// Takes a request body piece by piece as it arrives, instead of the server keeping it (see SetBodyStreamer).
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void Write(const char* data, size_t size) = 0;
};

struct RecordedRequest {
  std::string method, path, query;  // path and query raw, as sent
  bool has_query = false;           // the target had a '?', even with nothing after it
  Headers headers;
  std::string body;  // after removing chunked coding; see body_cut for a streamed one
  // A streamed body is kept here too, while it is needed for the record and no longer than kRecordWholeBody;
  // past that, `body` is emptied, `body_cut` set and the whole body is told by its size and SHA-256 (hex).
  bool body_cut = false;
  uint64_t body_size = 0;
  std::string body_sha256;
  std::shared_ptr<BodySink> sink;  // the sink that took the body, when it was streamed

  // The first header of that name, compared without regard to case; "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// "METHOD /path[?query][ body]": the '?' shows whenever the target had one.
std::string RequestLine(const RecordedRequest& r);

// Makes a body piece by piece: each call returns the next piece, an empty one ends the body.
// A route's generator is copied for every answer, so one that keeps its position starts afresh each time.
// Keep it quick and pace with piece_delay_ms instead, which Stop() interrupts.
using BodyGenerator = std::function<std::string()>;

// `size` bytes repeating `pattern`, made as they are sent (never whole in memory).
BodyGenerator RepeatedBody(std::string pattern, uint64_t size);

// An answer, as a handler returns it. The members mean what they mean in Route.
struct Reply {
  int status = 200;
  Headers headers{};
  std::string body{};
  std::string body_file{};
  std::vector<std::string> pieces{};
  BodyGenerator body_generator{};
  std::optional<uint64_t> body_length{};
  int piece_delay_ms = 0;
  bool chunked = false;
  std::optional<uint64_t> cut_after{};
  bool drop = false;
  bool hang = false;
  int delay_ms = 0;
};

// Answers a matched request; `call` is the route's use count, 1 for its first request.
//
// Runs on the connection's thread without the server's lock, so it may use the server (AddRoute,
// Requests...). Calls for one route never overlap (with concurrent requests they may run out of `call`
// order), so state captured by value in a `mutable` lambda needs no lock; state the test reads as well (or
// shares between routes) does. Return promptly: Stop() waits for running handlers.
using Handler = std::function<Reply(const RecordedRequest& req, int call)>;

struct Route {
  // What to match. Routes are tried in order; the first that matches answers.
  std::string method{};  // exact, e.g. "GET"
  std::string path{};    // exact, without the query
  // When set, the target must have a '?' and the raw query after it must equal this ("" matches only a bare
  // '?', so a test can tell "/x?" from "/x").
  std::optional<std::string> query{};
  std::optional<std::string> body_equals{};  // when set, the request body must equal it
  // When set, must hold for the request body. May be called from several connections at once.
  std::function<bool(const std::string& body)> body_matches{};

  // The answer, unless `handler` is set.
  int status = 200;
  Headers headers{};  // sent as given; Content-Length/Transfer-Encoding are added by the server
  // The body: at most one of body, body_file, pieces and body_generator (more is answered with a 500).
  std::string body{};
  std::string body_file{};            // streamed from this file
  std::vector<std::string> pieces{};  // one write (or one chunk) each
  BodyGenerator body_generator{};     // made while it is sent
  // Content-Length of a generated body; without it the body goes chunked. A generator that ends short of it
  // has the connection closed, as with cut_after.
  std::optional<uint64_t> body_length{};
  int piece_delay_ms = 0;  // wait before each piece; body and body_file go in 64 KiB pieces
  bool chunked = false;    // send the body with chunked transfer coding, a chunk per piece
  // Close the connection once this many body bytes are sent, never sending the final chunk: a server that
  // dies half-way. Counts payload bytes, not chunk framing.
  std::optional<uint64_t> cut_after{};
  bool drop = false;  // close the connection without answering
  bool hang = false;  // never answer (until the server stops)
  int delay_ms = 0;   // wait this long before answering
  int times = -1;     // -1: unlimited; N: used N times, then skipped
  Handler handler{};  // when set, makes the answer instead of the members above
};

// Reads a route from its JSON form (the member names above, except the function ones; "headers" is an object
// or a list of [name, value] pairs; a "body" or "body_equals" that is not a string is its compact JSON text,
// members in the order written; "body_repeat": {"pattern": P, "size": N} is RepeatedBody(P, N) with
// body_length N). Throws std::runtime_error on bad input.
Route RouteFromJson(const nlohmann::ordered_json& j);

// One JSON line for a record file: {"method","path","query","has_query","headers":[[n,v],...],"body",
// "body_base64"}; a body longer than kRecordWholeBody as "body_length" and "body_sha256" instead of the last
// two.
std::string RecordToJsonLine(const RecordedRequest& r);

// Lower-case hexadecimal of `n` bytes, and of the SHA-256 of `data`.
std::string HexOf(const unsigned char* p, size_t n);
std::string Sha256Hex(const std::string& data);

// Decides from a request's head (method, target, headers; no body yet) whether its body goes to a sink: a
// null answer keeps the body whole in RecordedRequest::body. Runs on connection threads, several at once.
using BodyStreamer = std::function<std::shared_ptr<BodySink>(const RecordedRequest& head)>;

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Each returns false (and sets error()) when the socket cannot be set up. Start only once per object.
  bool StartUnix(const std::string& path);  // removes a stale file at `path` first
  bool StartTcp(uint16_t port = 0);         // 127.0.0.1; 0 picks a free port
  // Like StartTcp with TLS. The certificate (CN localhost, SAN DNS:localhost and IP:127.0.0.1) is written as
  // PEM to `cert_out`, or to a file in a fresh temporary directory when empty; see cert_path().
  bool StartTls(uint16_t port = 0, const std::string& cert_out = "");
  void Stop();

  uint16_t port() const { return port_; }
  const std::string& cert_path() const { return cert_path_; }
  const std::string& error() const { return error_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (TCP/TLS only).
  std::string BaseUrl() const;

  void AddRoute(Route r);
  void SetRoutes(std::vector<Route> routes);
  // Convenience: a JSON answer with "Content-Type: application/json".
  void AddJson(const std::string& method, const std::string& path, int status, const std::string& body);

  std::vector<RecordedRequest> Requests() const;
  // The requests as RequestLine()s, in order.
  std::vector<std::string> RequestLines() const;
  void ClearRequests();
  // Waits until at least n requests were recorded; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Called (on a connection thread) with each request right after it is recorded.
  void SetRecordHook(std::function<void(const RecordedRequest&)> hook);

  // Answers the requests no route matches (instead of the 404 "no route" answer). Runs on connection threads,
  // several at once, without the server's lock: it guards its own state.
  void SetFallback(std::function<Reply(const RecordedRequest&)> fallback);
  // Whether requests are kept for Requests() (default true). A long-running server that only needs the
  // record hook turns it off, so uploads do not pile up in memory.
  void KeepRequests(bool keep);

  // Streams the bodies the streamer asks for (see BodyStreamer). Set before starting.
  void SetBodyStreamer(BodyStreamer streamer);
  // The largest request body accepted (default 1 GiB; counted after removing chunked coding). A longer one is
  // answered with `too_large(limit)`, or a plain-text 400 without it, and the connection is closed.
  void SetBodyLimit(uint64_t bytes, std::function<Reply(uint64_t limit)> too_large = {});
  // Connections served at once (default 256); further ones wait to be accepted. Set before starting.
  void SetMaxConnections(size_t n);
  // How long a client may stay silent, between requests or within one, before its connection is closed
  // (default 60 s). The server's own waits (delay_ms, hang, piece_delay_ms) are not counted. Set before
  // starting.
  void SetIdleTimeout(std::chrono::milliseconds timeout);
  // Connections open now (served, or finished and not yet released).
  size_t ConnectionCount() const;

 private:
  struct Conn;
  struct Tls;
  struct Entry;  // a route with its use count
  struct Matched {
    std::shared_ptr<Entry> entry;
    int call = 0;
  };

  bool Listen(int fd);
  void AcceptLoop();
  void Accept();
  void ReapLocked();
  void Serve(Conn* c);
  Reply Respond(const RecordedRequest& req);
  enum class BodyEnd { kRead, kClosed, kTooLarge, kBadChunk, kBadTrailer };
  // Reads the request's body (chunked or `length` bytes) into req.body or its sink.
  BodyEnd ReadBody(Conn* c, RecordedRequest& req, bool chunked, uint64_t length);
  uint64_t BodyLimit() const;
  std::optional<Matched> Match(const RecordedRequest& req);
  // Sends the answer; false when the connection must end.
  bool Answer(Conn* c, const RecordedRequest& req, Reply& reply, bool keep_alive);
  bool SleepUnlessStopped(std::chrono::milliseconds d);  // false when stopped

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string unix_path_;
  std::string cert_path_;
  std::string cert_dir_;  // removed in the destructor when we made it
  std::string error_;
  std::unique_ptr<Tls> tls_;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // requests recorded, or stopping
  bool stopping_ = false;
  std::vector<std::shared_ptr<Entry>> routes_;  // shared: a running handler outlives SetRoutes
  std::vector<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> hook_;
  std::function<Reply(const RecordedRequest&)> fallback_;
  bool keep_requests_ = true;
  BodyStreamer streamer_;
  uint64_t body_limit_ = uint64_t{1} << 30;
  std::function<Reply(uint64_t)> too_large_;
  size_t max_conns_ = 256;
  std::chrono::milliseconds idle_timeout_{60000};
  std::list<std::unique_ptr<Conn>> conns_;
};

}  // namespace kelvo::testing
