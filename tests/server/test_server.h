#pragma once
// A scripted HTTP/1.1 server for tests: answers requests from a list of routes and records every request.
//
// Listens on a Unix-domain socket, on 127.0.0.1 TCP, or on 127.0.0.1 TLS with a self-signed certificate made at
// start. One thread accepts; each connection gets its own thread (keep-alive, Content-Length and chunked request
// bodies, "Expect: 100-continue"). Malformed requests get 400 and the connection is closed.
//
// Every request is recorded before it is answered, so a test that sees its response also sees its record.
// All public members are thread-safe. Stop() closes every connection and wakes hanging and delayed routes, so it
// returns promptly whatever the routes do; the destructor calls it.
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

struct Route {
  std::string method{};                // exact, e.g. "GET"
  std::string path{};                  // exact, without the query
  std::optional<std::string> query{};  // when set, the raw query (after '?') must equal it
  int status = 200;
  Headers headers{};                   // sent as given; Content-Length/Transfer-Encoding are added by the server
  std::string body{};
  std::string body_file{};             // when set, the body is streamed from this file instead of `body`
  bool chunked = false;                // send the body with chunked transfer coding
  bool drop = false;                   // close the connection without answering
  bool hang = false;                   // never answer (until the server stops)
  int delay_ms = 0;                    // wait this long before answering
  int times = -1;                      // -1: unlimited; N: used N times, then skipped
};

// Reads a route from its JSON form (the member names above; "headers" is an object or a list of [name, value]
// pairs; a "body" that is not a string is sent as its compact JSON text, members in the order written).
// Throws std::runtime_error on bad input.
Route RouteFromJson(const nlohmann::ordered_json& j);

struct RecordedRequest {
  std::string method, path, query;  // path and query raw, as sent
  Headers headers;
  std::string body;                 // after removing chunked coding

  // The first header of that name, compared without regard to case; "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// One JSON line for a record file: {"method","path","query","headers":[[n,v],...],"body"}.
std::string RecordToJsonLine(const RecordedRequest& r);

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Each returns false (and sets error()) when the socket cannot be set up. Start only once per object.
  bool StartUnix(const std::string& path);  // removes a stale file at `path` first
  bool StartTcp(uint16_t port = 0);         // 127.0.0.1; 0 picks a free port
  // Like StartTcp with TLS. The certificate (CN localhost, SAN DNS:localhost and IP:127.0.0.1) is written as PEM
  // to `cert_out`, or to a file in a fresh temporary directory when empty; see cert_path().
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
  void ClearRequests();
  // Waits until at least n requests were recorded; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Called (on a connection thread) with each request right after it is recorded.
  void SetRecordHook(std::function<void(const RecordedRequest&)> hook);

 private:
  struct Conn;
  struct Tls;

  bool Listen(int fd);
  void AcceptLoop();
  void Serve(Conn* c);
  std::optional<Route> Match(const RecordedRequest& req);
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
  std::vector<Route> routes_;
  std::vector<int> used_;  // uses per route, parallel to routes_
  std::vector<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> hook_;
  std::list<std::unique_ptr<Conn>> conns_;
};

}  // namespace kelvo::testing
