// Tests of the test server and the harness themselves, with curl and raw sockets as clients (never kelvo).
#include <gtest/gtest-spi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

// Drives the test server and the process harness from outside and checks what comes back. Most
// server tests add routes first, then send requests through the curl helper or a raw socket
// client, and last compare the answers with what the server recorded. Routes are tried in the
// order they were added, so the order of the setup lines is part of what is tested. The raw client
// is used where curl would hide the detail: pipelining, read boundaries, malformed input and the
// closing of a connection. The later tests run the standalone server program and the harness's own
// subprocess and terminal functions.
const char* kCurl = "/usr/bin/curl";

// Runs curl in a clean environment. The 20 second limit is below the harness's own 30 seconds, so
// a stuck transfer ends as a curl error with a message instead of a killed child. With -sS the
// progress meter is off but errors still reach r.err, which the tests print on failure.
RunResult Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-sS", "--max-time", "20"});
  return RunProcess(kCurl, args, {});
}

// A client on one connection that writes raw bytes and reads Content-Length framed answers.
class Raw {
 public:
  // Connects at once. A failure is reported with EXPECT because a constructor cannot use ASSERT,
  // which returns from the function; the test then goes on with an unconnected socket and its
  // later checks fail too.
  explicit Raw(const std::string& sock) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct was zeroed and one byte is held back, so the path stays terminated whatever its
    // length.
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    timeval tv{10, 0};  // a server that never answers fails the test instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  ~Raw() { close(fd_); }

  // MSG_NOSIGNAL turns a write to a closed connection into a failed check; without it SIGPIPE
  // would end the whole test program. The ASSERT leaves this method only, not the calling test.
  void Send(const std::string& s) {
    ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }

  // The next answer's head and body ("" when the connection ended first).
  std::string Response() {
    size_t end;
    // Bytes are collected until the blank line that ends the head. For "HTTP/1.1 200 OK",
    // "Content-Length: 5" and "first", end is 34, the head is 38 bytes and the whole answer is 43.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return "";
    std::string head = buf_.substr(0, end + 4);
    // An answer without Content-Length counts as having no body, which lets a "100 Continue" be
    // returned as soon as its head is in. The header name is matched by exact case.
    size_t len = 0;
    if (size_t p = head.find("Content-Length: "); p != std::string::npos)
      len = std::stoul(head.substr(p + 16));
    while (buf_.size() < end + 4 + len)
      if (!Fill()) return "";
    std::string r = buf_.substr(0, end + 4 + len);
    // Only this answer is removed. Bytes already read beyond it stay for the next call, which is
    // what makes pipelined answers readable one by one.
    buf_.erase(0, r.size());
    return r;
  }

  // Whatever arrives next, as one read delivers it ("" when the connection ended).
  std::string Next() {
    // Buffered bytes are handed out before the socket is read again. The pieces match the server's
    // writes only while the client reads faster than the server sends, so tests using this need a
    // pause between pieces.
    if (buf_.empty() && !Fill()) return "";
    return std::exchange(buf_, "");
  }

  // True when the server closed the connection (after any unread data).
  bool Closed() {
    // Reads until recv gives nothing more. The result is eof_ and not merely the end of the loop,
    // so a timeout after 10 seconds or a reset connection counts as not closed.
    while (Fill()) {
    }
    return eof_;
  }

 private:
  // Does one recv of up to 4096 bytes and appends it. False means either an orderly end or an
  // error; eof_ is set for the first alone, and Closed relies on that difference.
  bool Fill() {
    char b[4096];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n == 0) eof_ = true;
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  bool eof_ = false;
  std::string buf_;
};

// Adds the need for curl to the end-to-end fixture, plus the two helpers that build curl arguments
// for the fixture's socket.
class ServerTest : public E2ETest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so no directory or server is made. GoogleTest then
    // leaves out the test body but still calls TearDown, which has to cope with that state.
    if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "needs " << kCurl;
    E2ETest::SetUp();
  }
  // The host is a placeholder: with --unix-socket curl connects to the socket whatever the URL
  // says. It still shows up as the Host header, which the tests check.
  std::string Url(const std::string& path) const { return "http://unix" + path; }
  std::vector<std::string> Unix(std::vector<std::string> args) {
    args.insert(args.begin(), {"--unix-socket", sock_path()});
    return args;
  }
};

TEST_F(ServerTest, RoutesRecordsAndAnswersUnmatched) {
  // Good for one answer and without a query condition, so it would also match a request that has a
  // query. The cases below spend it first; otherwise it would take the "name=a%20b" request from
  // the route after it.
  Route limited{.method = "GET", .path = "/__api__/repos", .status = 200, .body = "[1]", .times = 1};
  server().AddRoute(limited);
  server().AddRoute(
      {.method = "GET", .path = "/__api__/repos", .query = "name=a%20b", .status = 422, .body = "q"});
  server().AddRoute({.method = "GET", .path = "/__api__/repos", .status = 200, .body = "[2]"});
  server().AddRoute({.method = "POST", .path = "/__api__/repos", .status = 204});

  struct Case {
    std::vector<std::string> args;
    std::string want;  // status line and body, from curl -w
  };
  // The order matters, because the first request uses up the limited route and the checks on the
  // recorded requests go by index: 2 is the request with "a%20b", 4 the POST and 5 the DELETE.
  const Case cases[] = {
      {{Url("/__api__/repos")}, "[1] 200"},  // first route, once
      {{Url("/__api__/repos")}, "[2] 200"},  // then falls through to the later one
      {{Url("/__api__/repos?name=a%20b")}, "q 422"},
      {{Url("/__api__/repos?name=other")}, "[2] 200"},
      {{"-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"name":"r"})", Url("/__api__/repos")},
       " 204"},
      {{"-X", "DELETE", Url("/__api__/repos")},
       R"({"code":1,"error":"test server: no route for DELETE /__api__/repos","payload":null} 404)"},
  };
  for (const auto& c : cases) {
    auto args = Unix(c.args);
    // curl prints the status after the body, so an empty 204 answer reads " 204".
    args.insert(args.end(), {"-w", " %{http_code}"});
    RunResult r = Curl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << c.args.back();
  }

  auto reqs = server().Requests();
  // The count includes the DELETE that no route matched: unmatched requests are recorded as well.
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(Request(reqs, 2).path, "/__api__/repos");
  EXPECT_EQ(Request(reqs, 2).query, "name=a%20b");
  const RecordedRequest post = Request(reqs, 4);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"name":"r"})");
  // Looked up in a different case than it was sent, as header names do not depend on case.
  EXPECT_EQ(post.Header("content-type"), "application/json");
  EXPECT_EQ(post.Header("HOST"), "unix");
  EXPECT_FALSE(post.HasHeader("Authorization"));
  EXPECT_EQ(Request(reqs, 5).method, "DELETE");

  server().ClearRequests();
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  server().AddRoute({.method = "GET", .path = "/a", .body = "first"});
  server().AddRoute({.method = "GET", .path = "/b", .body = "second"});
  Raw c(sock_path());
  // Pipelined: both requests in one write.
  c.Send("GET /a HTTP/1.1\r\nHost: unix\r\n\r\nGET /b HTTP/1.1\r\nHost: unix\r\n\r\n");
  EXPECT_EQ(c.Response(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
  EXPECT_EQ(c.Response(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
  c.Send("GET /a HTTP/1.1\r\nHost: unix\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.Response(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfirst");
  EXPECT_TRUE(c.Closed());
  // Counted before the HTTP/1.0 client below connects: two pipelined requests and the one that
  // asked to close.
  EXPECT_EQ(server().Requests().size(), 3u);

  Raw old(sock_path());  // HTTP/1.0 closes unless asked to keep the connection
  old.Send("GET /a HTTP/1.0\r\n\r\n");
  EXPECT_NE(old.Response(), "");
  EXPECT_TRUE(old.Closed());
}

TEST_F(ServerTest, ChunkedRequestBodyAfter100Continue) {
  server().AddRoute({.method = "POST", .path = "/upload", .status = 200, .body = "ok"});
  Raw c(sock_path());
  // Only the head goes out here. The client waits for the interim answer before it sends the body,
  // so a server that waited for the body first would leave both sides stuck until the receive
  // timeout.
  c.Send("POST /upload HTTP/1.1\r\nHost: unix\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.Response(), "HTTP/1.1 100 Continue\r\n\r\n");
  // Chunks of 5 and 6 bytes make the 11 bytes of "hello world". The chunk extension ";ext=1" and
  // the trailer after the zero chunk must be read past without ending up in the body.
  c.Send("5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(c.Response(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto reqs = server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(Request(reqs, 0).body, "hello world");

  // A large chunked upload from curl (which streams unknown-length bodies this way).
  std::string big(3 << 20, 'x');
  // Marks one byte in every 4099 with a letter that depends on its position: 'a' at 0, 'r' at 4099
  // (4099 % 26 is 17). The step does not divide common buffer sizes, so blocks that are lost or
  // swapped change the result.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  std::string file = WriteFile("big.bin", big);
  RunResult r = Curl(Unix({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file, Url("/upload")}));
  EXPECT_EQ(r.out, "ok") << r.err;
  reqs = server().Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Compared with EXPECT_TRUE so that a mismatch prints the size and not 3 MiB of text.
  EXPECT_TRUE(Request(reqs, 1).body == big) << "body of " << Request(reqs, 1).body.size() << " bytes differs";
}

TEST_F(ServerTest, MalformedRequestsGet400AndClose) {
  server().AddRoute({.method = "GET", .path = "/ok", .body = "fine"});
  // One fault per entry: request line, version, header without a colon, bad and conflicting
  // lengths, a chunk size that is not hexadecimal, an unsupported transfer coding, a target
  // without a leading slash, and a header too large for the server.
  const std::string bad[] = {
      "garbage\r\n\r\n",
      "GET /ok HTTP/2.0\r\n\r\n",
      "GET /ok HTTP/1.1\r\nno colon here\r\n\r\n",
      "GET /ok HTTP/1.1\r\nContent-Length: 12x\r\n\r\n",
      "GET /ok HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "POST /ok HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /ok HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
      "GET ok HTTP/1.1\r\n\r\n",
      "GET /ok HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
  };
  for (const auto& b : bad) {
    // A new connection for each entry, since the server is expected to close after a 400.
    Raw c(sock_path());
    c.Send(b);
    EXPECT_EQ(c.Response().substr(0, 24), "HTTP/1.1 400 Bad Request") << b.substr(0, 60);
    EXPECT_TRUE(c.Closed()) << b.substr(0, 60);
  }
  // A well-formed request afterwards shows that the server still answers after the bad ones.
  RunResult r = Curl(Unix({Url("/ok")}));
  EXPECT_EQ(r.out, "fine");
}

TEST_F(ServerTest, DropClosesWithoutAnswerButRecords) {
  server().AddRoute({.method = "GET", .path = "/drop", .drop = true});
  RunResult r = Curl(Unix({Url("/drop")}));
  EXPECT_EQ(r.status, 52) << r.err;  // curl: empty reply from server
  auto reqs = server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(Request(reqs, 0).path, "/drop");
}

TEST_F(ServerTest, DelayAndStopDespiteHangingRouteAndIdleConnection) {
  server().AddRoute({.method = "GET", .path = "/slow", .body = "late", .delay_ms = 300});
  server().AddRoute({.method = "GET", .path = "/hang", .hang = true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Curl(Unix({Url("/slow")})).out, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  Raw idle(sock_path());
  idle.Send("GET /slow HTTP/1.1\r\n\r\n");
  EXPECT_NE(idle.Response(), "");  // now idle on a keep-alive connection
  Raw hung(sock_path());
  hung.Send("GET /hang HTTP/1.1\r\n\r\n");
  // The three are curl's /slow, the idle client's /slow and the hung client's /hang. Without this
  // wait Stop could run before the hanging request was received, and the test would not cover that
  // case.
  ASSERT_TRUE(server().WaitForRequests(3, std::chrono::seconds(5)));

  start = std::chrono::steady_clock::now();
  server().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(hung.Closed());
  EXPECT_TRUE(idle.Closed());
  EXPECT_FALSE(std::filesystem::exists(sock_path()));
}

TEST_F(ServerTest, LargeBodiesFromFilePlainAndChunked) {
  std::string data(20 << 20, '\0');
  // A fixed seed gives the same bytes in each run. Random bytes include zeros and line ends, which
  // would expose code that treats the body as text.
  std::mt19937 rng(7);
  for (auto& ch : data) ch = static_cast<char>(rng());
  std::string file = WriteFile("payload.bin", data);
  server().AddRoute({.method = "GET", .path = "/plain", .body_file = file});
  server().AddRoute({.method = "GET", .path = "/chunked", .body_file = file, .chunked = true});
  server().AddRoute({.method = "GET", .path = "/missing", .body_file = tmp() + "/nope"});
  for (std::string path : {"/plain", "/chunked"}) {
    std::string got = tmp() + "/got" + path.substr(1);
    // The head goes to standard output and the body to a file, so r.out can be searched for
    // headers without 20 MiB of data in it.
    RunResult r = Curl(Unix({"-D", "-", "-o", got, Url(path)}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(path == "/plain" ? "Content-Length: 20971520" : "Transfer-Encoding: chunked"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadFile(got) == data) << path;
  }
  // The file is missing when the request comes, and the client gets a 500 answer, not a broken
  // connection.
  EXPECT_EQ(Curl(Unix({"-o", "/dev/null", "-w", "%{http_code}", Url("/missing")})).out, "500");
}

TEST_F(ServerTest, HandlerKeepsStateAcrossCalls) {
  // A sync that reports progress on the first two polls and completion on the third.
  server().AddRoute({.method = "GET",
                     .path = "/__api__/sync/7",
                     .times = 3,
                     .handler = [percent = 0](const RecordedRequest& req, int call) mutable {
                       // The count lives in the lambda itself, so the server must call the same
                       // object each time and not a fresh copy. It goes 40, 80, 120; the last
                       // value is not shown, as call 3 answers "done".
                       percent += 40;
                       bool done = call == 3;
                       return Reply{.status = done ? 200 : 202,
                                    .body = req.query + " call " + std::to_string(call) + " " +
                                            (done ? "done" : std::to_string(percent) + "%")};
                     }});
  const std::string want[] = {"n=1 call 1 40% 202", "n=2 call 2 80% 202", "n=3 call 3 done 200"};
  for (int i = 0; i < 3; ++i) {
    RunResult r = Curl(Unix({"-w", " %{http_code}", Url("/__api__/sync/7?n=" + std::to_string(i + 1))}));
    EXPECT_EQ(r.out, want[i]) << r.err;
  }
  // Used up: no longer matches.
  EXPECT_EQ(Curl(Unix({"-o", "/dev/null", "-w", "%{http_code}", Url("/__api__/sync/7")})).out, "404");
}

TEST_F(ServerTest, PacedBodyArrivesInPiecesAndStopInterruptsIt) {
  server().AddRoute({.method = "GET",
                     .path = "/log",
                     .pieces = {"one\n", "two\n", "three\n"},
                     .piece_delay_ms = 200,
                     .chunked = true});
  server().AddRoute({.method = "GET",
                     .path = "/endless",
                     .pieces = std::vector<std::string>(100, "tick\n"),
                     .piece_delay_ms = 200});

  Raw c(sock_path());
  auto start = std::chrono::steady_clock::now();
  c.Send("GET /log HTTP/1.1\r\n\r\n");
  // The head goes at once; each chunk is its own read, a pause apart.
  EXPECT_EQ(c.Next(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The 4 is the size of "one" with its line feed; the chunk's own "\r\n" follows it.
  EXPECT_EQ(c.Next(), "4\r\none\n\r\n");
  EXPECT_EQ(c.Next(), "4\r\ntwo\n\r\n");
  // The last chunk and the closing zero chunk may come in one read or in two, so they are
  // collected up to 16 bytes: 11 for the "three" chunk and 5 for the end.
  std::string rest;
  while (rest.size() < 16 && !rest.ends_with("0\r\n\r\n")) rest += c.Next();
  EXPECT_EQ(rest, "6\r\nthree\n\r\n0\r\n\r\n");
  // Three pieces with 200 ms before each, the first included, make 600 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));

  Raw endless(sock_path());
  endless.Send("GET /endless HTTP/1.1\r\n\r\n");
  // Without chunking the length is the sum of the pieces: 100 times 5 bytes.
  EXPECT_EQ(endless.Next(), "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n");
  EXPECT_EQ(endless.Next(), "tick\n");
  // The rest of this answer would take nearly 20 seconds, so a Stop within one second must have
  // cut the pause short.
  start = std::chrono::steady_clock::now();
  server().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(endless.Closed());
}

TEST_F(ServerTest, GeneratedBodiesAreStreamedWithOrWithoutLength) {
  // The 3 extra bytes keep the size from being a multiple of the 10-byte pattern: 5242883 bytes
  // end with "012", so the generator has to cut its last repetition.
  const uint64_t size = (5 << 20) + 3;
  std::string want;
  while (want.size() < size) want += "0123456789";
  want.resize(size);
  // With body_length the answer carries a Content-Length; the same generator without it, on the
  // next route, is sent chunked.
  server().AddRoute({.method = "GET",
                     .path = "/sized",
                     .body_generator = RepeatedBody("0123456789", size),
                     .body_length = size});
  server().AddRoute(
      {.method = "GET", .path = "/unsized", .body_generator = RepeatedBody("0123456789", size)});
  // Two sources for one body are a mistake in the test's setup. It shows up as a 500 that names
  // the problem, when the route is requested.
  server().AddRoute({.method = "GET", .path = "/both", .body = "x", .pieces = {"y"}});
  for (std::string path : {"/sized", "/unsized"}) {
    std::string got = tmp() + "/got" + path.substr(1);
    RunResult r = Curl(Unix({"-D", "-", "-o", got, Url(path)}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(path == "/sized" ? "Content-Length: 5242883" : "Transfer-Encoding: chunked"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ReadFile(got) == want) << path;
    // Twice: each answer gets a fresh generator.
    EXPECT_EQ(Curl(Unix({"-o", "/dev/null", "-w", "%{size_download}", Url(path)})).out, "5242883");
  }
  EXPECT_EQ(Curl(Unix({"-w", " %{http_code}", Url("/both")})).out,
            "test server: a route sets more than one of body, body_file, pieces and body_generator\n 500");
}

TEST_F(ServerTest, CutAfterDropsTheConnectionHalfWay) {
  // cut_after counts body bytes and leaves out the head and the chunk framing: 3 of "ab", "cd",
  // "ef" gives "abc". The /short route is cut in another way, its generator ending after 5 of the
  // 10 bytes promised.
  server().AddRoute({.method = "GET", .path = "/plain", .body = "0123456789", .cut_after = 4});
  server().AddRoute(
      {.method = "GET", .path = "/chunked", .pieces = {"ab", "cd", "ef"}, .chunked = true, .cut_after = 3});
  server().AddRoute(
      {.method = "GET", .path = "/short", .body_generator = RepeatedBody("x", 5), .body_length = 10});
  const std::pair<const char*, const char*> cases[] = {
      {"/plain", "0123"}, {"/chunked", "abc"}, {"/short", "xxxxx"}};
  for (const auto& [path, got] : cases) {
    RunResult r = Curl(Unix({Url(path)}));
    EXPECT_EQ(r.status, 18) << path << ": " << r.err;  // curl: partial file
    EXPECT_EQ(r.out, got) << path;
  }
  // The raw view shows that the head still promises 10 bytes although 4 follow, which is how a
  // client can tell that the answer was cut.
  Raw c(sock_path());
  c.Send("GET /plain HTTP/1.1\r\n\r\n");
  std::string all;
  for (std::string s; !(s = c.Next()).empty();) all += s;
  EXPECT_EQ(all, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123");
}

TEST_F(ServerTest, RoutesMatchOnTheRequestBody) {
  server().AddRoute(
      {.method = "POST", .path = "/t", .body_equals = R"({"name":"a"})", .status = 201, .body = "exact"});
  server().AddRoute(
      {.method = "POST",
       .path = "/t",
       .body_matches = [](const std::string& b) { return b.find("\"b\"") != std::string::npos; },
       .status = 202,
       .body = "predicate"});
  server().AddRoute({.method = "POST", .path = "/t", .body = "any"});
  // The exact route compares bytes, not JSON: one space before the brace sends the third body on
  // to the last route. An empty body is also taken by the route without a body condition.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"a"})", "exact 201"},
      {R"({"name":"b"})", "predicate 202"},
      {R"({"name":"a" })", "any 200"},
      {"", "any 200"},
  };
  for (const auto& [body, want] : cases) {
    // --data-raw sends the text as it stands, where -d would read a leading "@" as a file name.
    RunResult r = Curl(Unix({"-X", "POST", "--data-raw", body, "-w", " %{http_code}", Url("/t")}));
    EXPECT_EQ(r.out, want) << body;
  }
}

TEST_F(ServerTest, RecordsWhetherTheTargetHadAQuestionMark) {
  // An empty query is a condition of its own: it matches "/q?" but not "/q", which falls through
  // to the route that sets no query.
  server().AddRoute({.method = "GET", .path = "/q", .query = "", .body = "bare"});
  server().AddRoute({.method = "GET", .path = "/q", .query = "x=1", .body = "x"});
  server().AddRoute({.method = "GET", .path = "/q", .body = "any"});
  Raw c(sock_path());
  c.Send(
      "GET /q? HTTP/1.1\r\n\r\nGET /q HTTP/1.1\r\n\r\nGET /q?x=1 HTTP/1.1\r\n\r\n"
      "POST /q? HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
  for (const char* body : {"bare", "any", "x"}) EXPECT_TRUE(c.Response().ends_with(body));
  EXPECT_NE(c.Response().find("404"), std::string::npos);
  // A request line keeps the question mark even when nothing follows it, and the body is added
  // after a space when there is one.
  EXPECT_EQ(server().RequestLines(),
            (std::vector<std::string>{"GET /q?", "GET /q", "GET /q?x=1", "POST /q? hi"}));
  auto reqs = server().Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_TRUE(Request(reqs, 0).has_query);
  EXPECT_FALSE(Request(reqs, 1).has_query);
  // The query text is empty in both cases, so has_query is what tells "/q?" from "/q".
  EXPECT_EQ(Request(reqs, 0).query, Request(reqs, 1).query);
}

TEST(TlsServerTest, ServesWithGeneratedCertificate) {
  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "needs " << kCurl;
  TestServer s;
  ASSERT_TRUE(s.StartTls()) << s.error();
  s.AddRoute({.method = "GET", .path = "/__api__/status", .body = R"({"version":"1"})"});
  ASSERT_FALSE(s.cert_path().empty());
  // The generated certificate has to be valid for the address and for the name, since curl checks
  // the host in the URL against it.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    std::string url = "https://" + host + ":" + std::to_string(s.port()) + "/__api__/status";
    RunResult r = Curl({"--cacert", s.cert_path(), url});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"version":"1"})");
    EXPECT_EQ(Curl({url}).status, 60) << "an unknown certificate must be rejected";
  }
  EXPECT_EQ(s.BaseUrl(), "https://127.0.0.1:" + std::to_string(s.port()));
  // Two, not four: the runs without --cacert give up during the handshake and send no request.
  ASSERT_EQ(s.Requests().size(), 2u);
  EXPECT_EQ(Request(s.Requests(), 0).Header("Host"), "127.0.0.1:" + std::to_string(s.port()));
}

TEST(TestServerCli, ServesRoutesFileAndRecordsUntilSigterm) {
  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "needs " << kCurl;
  char tmpl[] = "/tmp/kelvo-cli-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  {
    std::ofstream(dir + "/routes.json") << R"([
      {"method": "GET", "path": "/__api__/status", "headers": {"Content-Type": "application/json"},
       "body": {"version": "9", "distros": []}},
      {"method": "POST", "path": "/__api__/repos", "query": "x=1", "status": 422,
       "headers": [["Content-Type", "application/json"]], "body": "{\"code\":21,\"error\":\"exists\",\"payload\":null}"},
      {"method": "POST", "path": "/__api__/tokens", "body_equals": {"name": "t"}, "pieces": ["a", "b"],
       "piece_delay_ms": 10, "chunked": true},
      {"method": "GET", "path": "/__api__/big", "body_repeat": {"pattern": "xy", "size": 5}, "cut_after": 3}
    ])";
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe, through which it reports that it is ready.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string sock = dir + "/s.sock", routes = dir + "/routes.json", rec = dir + "/rec.jsonl";
  std::vector<std::string> args = {
      KELVO_TEST_SERVER_BIN, "--unix", sock, "--routes", routes, "--record", rec};
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn. The
  // list ends with a null pointer, as exec requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy of the writing end closed, the read below gets an end of file if the
  // child exits early, and does not block for good.
  close(out[1]);
  char ready[16] = {};
  ssize_t n = read(out[0], ready, sizeof ready - 1);  // blocks until the server is listening
  close(out[0]);
  EXPECT_EQ(std::string(ready, n > 0 ? n : 0), "ready\n");

  RunResult a = Curl({"--unix-socket", sock, "http://unix/__api__/status"});
  EXPECT_EQ(a.out, R"({"version":"9","distros":[]})");  // members in the order written
  RunResult b =
      Curl({"--unix-socket", sock, "-w", " %{http_code}", "-d", "{}", "http://unix/__api__/repos?x=1"});
  EXPECT_EQ(b.out, R"({"code":21,"error":"exists","payload":null} 422)");
  std::string tokens = "http://unix/__api__/tokens";
  // body_equals was written as a JSON object with spaces, yet it matches the compact text curl
  // sends.
  EXPECT_EQ(Curl({"--unix-socket", sock, "-d", R"({"name":"t"})", tokens}).out, "ab");
  EXPECT_EQ(
      Curl({"--unix-socket", sock, "-o", "/dev/null", "-w", "%{http_code}", "-d", R"({"name":"u"})", tokens})
          .out,
      "404");
  RunResult big = Curl({"--unix-socket", sock, "http://unix/__api__/big"});
  // The pattern "xy" repeated to 5 bytes is "xyxyx", and the cut after 3 leaves "xyx".
  EXPECT_EQ(big.out, "xyx");
  EXPECT_EQ(big.status, 18) << big.err;  // curl: partial file

  kill(pid, SIGTERM);
  int ws = 0;
  // The record file is read after the server has exited, so its lines are complete by then.
  waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  std::string lines = ReadFile(rec);
  // One line per request: status, repos, tokens twice and big. The unmatched tokens request and
  // the cut answer count too.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
  // rfind with position 0 can match at the start only, so this checks how the first line begins.
  EXPECT_EQ(lines.rfind(R"({"method":"GET","path":"/__api__/status","query":"","has_query":false,)"
                        R"("headers":[["Host","unix"])",
                        0),
            0u)
      << lines;
  EXPECT_NE(lines.find(R"("method":"POST","path":"/__api__/repos","query":"x=1","has_query":true)"),
            std::string::npos);
  EXPECT_NE(lines.find(R"("body":"{}")"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// The harness's own process handling.
TEST(HarnessTest, CapturesOutputsStatusAndStdinInCleanEnvironment) {
  // cat runs first, so the output starts with the input, and it ends only because the harness
  // closes standard input after feeding it.
  RunResult r =
      RunProcess("/bin/sh", {"-c", "cat; echo err >&2; env | sort; exit 3"}, {{"ONLY", "this"}}, "input\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.out.rfind("input\n", 0), 0u);
  EXPECT_NE(r.out.find("ONLY=this\n"), std::string::npos);
  EXPECT_NE(r.out.find("PATH="), std::string::npos);
  EXPECT_EQ(r.out.find("GTEST"), std::string::npos);  // nothing leaks from the test process

  std::string big(1 << 20, 'z');  // larger than a pipe buffer in both directions
  // cat writes while it is still being fed. A harness that sent all its input before reading any
  // output would deadlock once both pipes were full.
  r = RunProcess("/bin/cat", {}, {}, big);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == big);

  // The shell kills itself, so the status is 128 + 15 = 143, the way shells report a death by
  // signal.
  EXPECT_EQ(RunProcess("/bin/sh", {"-c", "kill -TERM $$"}, {}).status, 128 + SIGTERM);
  // A child that ignores its stdin must not block the harness.
  EXPECT_EQ(RunProcess("/bin/true", {}, {}, std::string(1 << 20, 'x')).status, 0);
}

TEST(HarnessTest, KillsAndFailsAHangingChild) {
  RunResult r;
  // The harness fails the current test when it kills a child. The macro catches that failure and
  // requires it to contain the given text, so this test passes just when the harness complains.
  EXPECT_NONFATAL_FAILURE(r = RunProcess("/bin/sleep", {"30"}, {}, "", {}, std::chrono::milliseconds(200)),
                          "killed after 200 ms");
  EXPECT_EQ(r.status, -1);
}

TEST(HarnessTest, PtyWaitsForPromptWithEchoOff) {
  const char* script =
      "printf 'Name: '; read n; stty -echo; printf 'Password: '; read p; stty echo; echo; "
      "echo \"$n/$p\"; [ -t 0 ] && echo tty";
  // The second step also waits for echo to be off. The script prints its password prompt after
  // "stty -echo", and an answer sent while echo was still on would appear in the output.
  RunResult r =
      RunPty("/bin/sh", {"-c", script}, {}, {{"Name: ", false, "ann\n"}, {"Password: ", true, "secret\n"}});
  EXPECT_EQ(r.status, 0);
  std::string out = StripCr(r.out);
  EXPECT_NE(out.find("Name: ann\n"), std::string::npos) << out;       // echoed
  EXPECT_EQ(out.find("Password: secret"), std::string::npos) << out;  // not echoed
  // The last line comes from the "-t 0" test, which shows that standard input is a terminal for
  // the child.
  EXPECT_NE(out.find("ann/secret\ntty\n"), std::string::npos) << out;
}

TEST_F(ServerTest, FixtureSocketAndConfigurationWorkForAnotherUser) {
  EXPECT_EQ(ReadFile(config_path()), "[Server]\nSockFileDir = " + sock_dir() + "\n");
  Env env = BaseEnv();
  EXPECT_EQ(env["VORLAN_PM_CONFIG"], config_path());

  // Reading the configuration as this user also shows that the directories leading to it can be
  // passed, and "id -g" that the group was changed along with the uid.
  RunResult who = RunProcess("/bin/sh", {"-c", "id -u; id -g; cat \"$VORLAN_PM_CONFIG\""}, env, "", kNobody);
  EXPECT_EQ(who.out, "65534\n65534\n" + ReadFile(config_path())) << who.err;
  // The socket is the server's (root's): another user reaches it but may not connect.
  RunResult r = RunProcess(kCurl, {"-sS", "--unix-socket", sock_path(), Url("/x")}, env, "", kNobody);
  EXPECT_NE(r.status, 0);
  // Nothing was recorded, so the attempt ended before a request reached the server.
  EXPECT_TRUE(server().Requests().empty());
}

}  // namespace
}  // namespace kelvo::testing
