// The HTTP transports against the scripted test server: local socket and remote TCP/TLS.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "client/http.h"
#include "client/kelvo_client.h"
#include "server/test_kit.h"
#include "server/test_server.h"

namespace kelvo::client {
namespace {

using kelvo::testing::Route;
using kelvo::testing::TestServer;

// Here the tests talk to the HTTP layer directly, without KelvoClient on top, so they see the
// plain status and body. The scripted server listens on a Unix socket in a temporary directory
// that lives as long as the test.
class UnixTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvo-transport-XXXXXX";
    dir_ = mkdtemp(tmpl);
    sock_ = dir_ + "/s.sock";
    ASSERT_TRUE(server_.StartUnix(sock_)) << server_.error();
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  // An empty optional means no overall time limit, which is how one test shows that a request's
  // own deadline works by itself.
  std::shared_ptr<HttpClient> Client(
      std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10)) {
    TransportOptions o;
    o.version = "2026.1.2-3";
    o.unix_socket = sock_;
    o.timeout = timeout;
    return NewDefaultClient(o);
  }
  std::string dir_, sock_;
  TestServer server_;
};

TEST_F(UnixTransportTest, SendsVersionHeaderAndReusesTheConnection) {
  server_.AddJson("GET", "/__api__/status", 200, R"({"version":"x"})");
  server_.AddJson("POST", "/__api__/repos", 200, "{}");
  auto http = Client();
  auto r1 = http->Get("http://unix/__api__/status");
  ASSERT_TRUE(r1) << r1.error().message;
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, R"({"version":"x"})");
  auto r2 = http->Post("http://unix/__api__/repos", "application/json", R"({"name":"a b"})");
  ASSERT_TRUE(r2) << r2.error().message;
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The version comes from the transport's options and not from the request, so it must be on the
  // GET and the POST alike.
  for (const auto& r : reqs) EXPECT_EQ(r.Header("X-Min-Compat-Version"), "2026.1.2-3");
  // Requests are recorded in the order they arrived, so index 1 is the POST.
  EXPECT_EQ(Request(reqs, 1).body, R"({"name":"a b"})");
  EXPECT_EQ(Request(reqs, 1).Header("Content-Type"), "application/json");
}

TEST_F(UnixTransportTest, StreamsBodiesBothWays) {
  // Three MiB is far more than one read or write moves. Every 4096 bytes a letter that depends on
  // the position is set, 'a' at 0, 'o' at 4096 (4096 mod 26 is 14) and 'c' at 8192, so that a
  // lost, repeated or swapped piece shows up in the comparison.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  std::string path = dir_ + "/big";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(big.data(), 1, big.size(), f);
  fclose(f);
  // The server sends the file in chunks, so the client learns the end of the body only from the
  // framing.
  Route chunked{.method = "GET", .path = "/__api__/log", .body_file = path, .chunked = true};
  server_.AddRoute(chunked);
  server_.AddJson("POST", "/__api__/upload", 200, "{}");
  auto http = Client();

  HttpRequest get;
  get.url = "http://unix/__api__/log";
  std::string got;
  // Returning true lets the transfer go on. Pieces may be of any size, so they are put together
  // before comparing.
  get.body_sink = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  auto r = http->Do(std::move(get));
  ASSERT_TRUE(r) << r.error().message;
  // What went to the sink is not kept a second time in the response.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(got, big);

  HttpRequest post;
  post.method = "POST";
  post.url = "http://unix/__api__/upload";
  size_t sent = 0;
  // The source fills at most len bytes and returns how many it wrote. Once sent reaches the full
  // size the minimum is 0, and that 0 marks the end of the body.
  post.body_source = [&](char* buf, size_t len) -> Result<size_t> {
    size_t n = std::min(len, big.size() - sent);
    std::memcpy(buf, big.data() + sent, n);
    sent += n;
    return n;
  };
  r = http->Do(std::move(post));
  ASSERT_TRUE(r) << r.error().message;
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // A source does not tell its total length in advance, so the body has to go out in chunks.
  EXPECT_EQ(Request(reqs, 1).Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(Request(reqs, 1).body, big);
}

TEST_F(UnixTransportTest, FailuresAreErrorsNotHangs) {
  // One route never answers and the other closes the connection without an answer: the two ways a
  // server can leave a client waiting.
  server_.AddRoute(Route{.method = "GET", .path = "/__api__/hang", .hang = true});
  server_.AddRoute(Route{.method = "GET", .path = "/__api__/drop", .drop = true});
  auto http = Client(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = http->Get("http://unix/__api__/hang");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Get \"http://unix/__api__/hang\": timed out"), std::string::npos)
      << r.error().message;
  // Far above the 300 ms limit, to allow for a slow machine, but still proof that the limit ended
  // the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  r = http->Get("http://unix/__api__/drop");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("EOF"), std::string::npos) << r.error().message;

  // An own deadline also ends a request on a client without an overall limit.
  HttpRequest req;
  req.url = "http://unix/__api__/hang";
  req.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  // The temporary client lives until the end of the full expression, which is long enough because
  // Do returns only when the request is over.
  r = Client(std::nullopt)->Do(std::move(req));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos);
}

// The directory does not exist, so connect fails with "no such file or directory" without any
// server. The raw message must name both the URL and the socket path.
TEST(UnixTransport, ConnectFailuresNameTheSocket) {
  TransportOptions o;
  o.version = "v";
  o.unix_socket = "/nonexistent-kelvo-dir/vorlan-pm.sock";
  auto r = NewDefaultClient(o)->Get("http://unix/__api__/status");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message,
      "Get \"http://unix/__api__/status\": dial unix /nonexistent-kelvo-dir/vorlan-pm.sock: connect: no such "
      "file or directory");
  // For the user the technical text is replaced as a whole by advice; neither the path nor the
  // system error remains.
  EXPECT_EQ(
      wrapClientError(r.error()).message,
      "Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you using "
      "the correct configuration?");
}

// A bare listening Unix socket in a temporary directory, for answers the scripted server would never send.
struct RawListener {
  // ASSERT macros cannot be used in a constructor, so success is kept in `bound` and each test
  // checks it before going on.
  RawListener() {
    char tmpl[] = "/tmp/kelvo-raw-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/raw.sock";
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has 30 characters, which with the final zero byte fits easily into sun_path, 108
    // bytes on Linux.
    strcpy(addr.sun_path, path.c_str());
    // From listen on, the kernel queues connections by itself. A client may therefore connect
    // before the test's thread reaches accept, and the two need no further synchronization.
    bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0;
  }
  ~RawListener() {
    close(fd);
    std::filesystem::remove_all(dir);
  }
  std::shared_ptr<HttpClient> Client() const {
    TransportOptions o;
    o.version = "v";
    o.unix_socket = path;
    return NewDefaultClient(o);
  }
  // A GET that keeps a body of any length: what an announced length alone does to the reading.
  Result<HttpResponse> GetUnlimited() const {
    HttpRequest req;
    req.url = "http://unix/__api__/status";
    // With the largest possible limit no announced length is refused up front, so the reading
    // itself is put to the test.
    req.body_limit = UINT64_MAX;
    return Client()->Do(std::move(req));
  }
  std::string dir, path;
  int fd = -1;
  bool bound = false;
};

TEST(UnixTransport, GarbageAnswerIsAnError) {
  RawListener raw;
  ASSERT_TRUE(raw.bound);
  // The request is read before the answer goes out. On Linux, closing a Unix socket with unread
  // data can give the peer a connection reset in place of the end of the answer.
  std::thread t([lfd = raw.fd] {
    int c = accept(lfd, nullptr, nullptr);
    char buf[4096];
    (void)!read(c, buf, sizeof buf);
    // The first line is a banner of another protocol and not an HTTP status line, which must be
    // noticed before anything is taken for a header or a body.
    const char* junk = "SSH-2.0-OpenSSH\r\n\r\n";
    (void)!write(c, junk, strlen(junk));
    close(c);
  });
  auto r = raw.Client()->Get("http://unix/__api__/status");
  // Joined before the first ASSERT: that macro returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("malformed HTTP response"), std::string::npos) << r.error().message;
}

TEST(RemoteTransport, TlsVerificationAndItsOptOut) {
  TestServer server;
  ASSERT_TRUE(server.StartTls()) << server.error();
  server.AddJson("GET", "/__api__/sources", 200, "[]");
  TransportOptions o;
  o.version = "v";
  // With default options the server's certificate must be refused, and the message has to mention
  // it so that the user can see why.
  auto verified = NewDefaultClient(o)->Get(server.BaseUrl() + "/__api__/sources");
  ASSERT_FALSE(verified);
  EXPECT_NE(verified.error().message.find("certificate"), std::string::npos) << verified.error().message;
  // Only this option differs between the two attempts; the address and the route are the same.
  o.insecure_skip_verify = true;
  auto skipped = NewDefaultClient(o)->Get(server.BaseUrl() + "/__api__/sources");
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_EQ(skipped->status, 200);
  // Just the second attempt was recorded: the first one broke off in the handshake, before any
  // HTTP request was sent.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(Request(server.Requests(), 0).Header("X-Min-Compat-Version"), "v");
}

TEST(RemoteTransport, IgnoresProxyVariables) {
  TestServer server;
  ASSERT_TRUE(server.StartTcp());
  server.AddJson("GET", "/__api__/sources", 200, "[]");
  // Both spellings point to a port other than the test server's, so a client that obeyed them
  // would not reach the scripted answer.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  TransportOptions o;
  o.version = "v";
  auto r = NewDefaultClient(o)->Get(server.BaseUrl() + "/__api__/sources");
  // The variables belong to the whole process, so they are removed before the ASSERT, which could
  // otherwise return early and leave them to later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
}

// A remote address is the user's text: schemes other than HTTP(S) are refused, never fetched.
TEST(RemoteTransport, OnlyHttpSchemes) {
  char tmpl[] = "/tmp/kelvo-scheme-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The file exists and holds valid JSON, so a client that followed the file address would
  // succeed. The expected failure thus comes from refusing the scheme and not from a missing file.
  std::filesystem::create_directories(dir + "/__api__");
  FILE* f = fopen((dir + "/__api__/sources").c_str(), "w");
  fputs("[]", f);
  fclose(f);
  TransportOptions o;
  o.version = "v";
  for (const std::string& url :
       {"file://" + dir + "/__api__/sources", std::string("ftp://127.0.0.1:1/__api__/sources")}) {
    auto r = NewDefaultClient(o)->Get(url);
    EXPECT_FALSE(r) << url;
  }
  std::filesystem::remove_all(dir);
}

// A kept-alive connection that the server closes after reading the next request: a GET is sent again on a
// new connection, a POST is not (the server may have acted on it).
TEST(UnixTransport, OnlyReplayableRequestsAreRetried) {
  struct Case {
    std::string method;
    bool succeeds;
  } cases[] = {{"GET", true}, {"POST", false}};
  for (const auto& c : cases) {
    RawListener raw;
    ASSERT_TRUE(raw.bound);
    int lfd = raw.fd;
    int second_connections = 0;
    // The thread answers the first request, reads the next one and closes without a reply. It then
    // waits half a second for another connection and, if one comes, answers there.
    std::thread t([lfd, &second_connections] {
      // The Content-Length tells the client where the answer ends, so it can keep the connection
      // for the next request.
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      char buf[65536];
      int c1 = accept(lfd, nullptr, nullptr);
      (void)!read(c1, buf, sizeof buf);
      (void)!write(c1, ok.data(), ok.size());
      (void)!read(c1, buf, sizeof buf);
      close(c1);
      pollfd p{lfd, POLLIN, 0};
      // For the POST this wait is expected to run out, which is the proof that nothing was sent
      // again.
      if (poll(&p, 1, 500) > 0) {
        ++second_connections;
        int c2 = accept(lfd, nullptr, nullptr);
        (void)!read(c2, buf, sizeof buf);
        (void)!write(c2, ok.data(), ok.size());
        close(c2);
      }
    });
    auto client = raw.Client();
    // This first GET sets up the connection that the request under test then reuses.
    ASSERT_TRUE(client->Get("http://unix/__api__/status"));
    HttpRequest req;
    req.method = c.method;
    req.url = "http://unix/__api__/repos";
    if (c.method == "POST") req.body = "{}";
    auto r = client->Do(std::move(req));
    // The join comes before the counter is read. It orders the thread's write before the read
    // below, so a plain int is enough.
    t.join();
    EXPECT_EQ(static_cast<bool>(r), c.succeeds) << c.method;
    EXPECT_EQ(second_connections, c.succeeds ? 1 : 0) << c.method;
  }
}

// A full listen queue is tried again until the connect limit: the request goes through once the server
// drains its queue, and a queue that stays full ends in the usual dial error.
TEST(UnixTransport, FullListenQueueIsRetried) {
  for (bool drained : {true, false}) {
    RawListener raw;
    ASSERT_TRUE(raw.bound);
    // Calling listen again on a listening socket changes its queue length; at 0 a few connections
    // are enough to fill it.
    ASSERT_EQ(listen(raw.fd, 0), 0);
    std::vector<int> fillers;
    while (true) {
      // The socket is non-blocking because connect on a full Unix queue would otherwise wait,
      // while here it returns EAGAIN at once.
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      strcpy(addr.sun_path, raw.path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EAGAIN is the sign that the queue is full; with any other error the test would not have
        // the state it needs.
        ASSERT_EQ(errno, EAGAIN);
        close(fd);
        break;
      }
      fillers.push_back(fd);
      // Ends the loop if the queue never seems to fill.
      ASSERT_LT(fillers.size(), 64u);
    }
    std::thread t;
    if (drained)
      t = std::thread([lfd = raw.fd, n = fillers.size()] {
        // The pause lets the client run into the full queue first, so that it really has to try
        // again.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Every wait is bounded, so the thread ends even if nobody connects; -1 then stands for
        // "no connection".
        auto accept_within = [lfd] {
          pollfd p{lfd, POLLIN, 0};
          return poll(&p, 1, 2000) > 0 ? accept(lfd, nullptr, nullptr) : -1;
        };
        std::vector<int> accepted;
        // The queue is served in order. The fillers were there first, so after n of them the next
        // connection is the client's.
        for (size_t i = 0; i < n; ++i) accepted.push_back(accept_within());
        int conn = accept_within();
        char buf[4096];
        pollfd p{conn, POLLIN, 0};
        // If accept_within returned -1, poll ignores the negative descriptor and simply runs into
        // its two seconds.
        if (poll(&p, 1, 2000) > 0) (void)!read(conn, buf, sizeof buf);
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)!write(conn, ok.data(), ok.size());
        close(conn);
        for (int a : accepted) close(a);
      });
    TransportOptions o;
    o.version = "v";
    o.unix_socket = raw.path;
    // With draining the limit must reach well beyond the 150 ms pause. Without it 300 ms is enough
    // to watch the client give up.
    o.connect_timeout = std::chrono::milliseconds(drained ? 5000 : 300);
    auto start = std::chrono::steady_clock::now();
    auto r = NewDefaultClient(o)->Get("http://unix/__api__/status");
    auto took = std::chrono::steady_clock::now() - start;
    // The thread was started only in the drained case; joining one that was never started would
    // throw.
    if (t.joinable()) t.join();
    for (int fd : fillers) close(fd);
    if (drained) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "{}");
      continue;
    }
    ASSERT_FALSE(r);
    // The client must use up its full connect limit. An earlier end would mean that it gave up at
    // the first EAGAIN.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_EQ(r.error().message, "Get \"http://unix/__api__/status\": dial unix " + raw.path +
                                     ": connect: resource temporarily unavailable");
    EXPECT_EQ(
        wrapClientError(r.error()).message,
        "Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
        "using the correct configuration?");
  }
}

// Answers each request on one accepted connection with the next of `answers`, then waits for the client to
// close it (up to two seconds).
std::thread ServeOnOneConnection(int lfd, std::vector<std::string> answers) {
  return std::thread([lfd, answers = std::move(answers)] {
    int conn = accept(lfd, nullptr, nullptr);
    std::string in;
    char buf[4096];
    for (const auto& a : answers) {
      // Reads on until the empty line that ends a request head. This is enough for requests
      // without a body, which are all this helper serves.
      while (in.find("\r\n\r\n") == std::string::npos) {
        pollfd p{conn, POLLIN, 0};
        // A poll that times out is treated like a closed connection, so a client that sends
        // nothing more cannot block the thread.
        ssize_t n = poll(&p, 1, 2000) > 0 ? read(conn, buf, sizeof buf) : 0;
        if (n <= 0) {
          close(conn);
          return;
        }
        in.append(buf, static_cast<size_t>(n));
      }
      // Removes exactly one head, with 4 for the length of its closing \r\n\r\n. Bytes already
      // read beyond it stay for the next round.
      in.erase(0, in.find("\r\n\r\n") + 4);
      (void)!write(conn, a.data(), a.size());
    }
    pollfd p{conn, POLLIN, 0};
    // The connection stays open after the last answer, so the client has to find the end of the
    // body by its framing and cannot rely on the close.
    if (poll(&p, 1, 2000) > 0) (void)!read(conn, buf, sizeof buf);
    close(conn);
  });
}

// Trailers after the last chunk end at the empty line: the body is complete and the connection is ready for
// the next answer.
TEST(UnixTransport, ChunkedTrailersEndTheBody) {
  RawListener raw;
  ASSERT_TRUE(raw.bound);
  // All three answers travel over one accepted connection. If the client left the trailer lines
  // unread, they would be taken for the start of the next answer, and a second connection would
  // never be served. The second answer has two trailer lines, and the third goes back to a plain
  // length.
  auto t = ServeOnOneConnection(
      raw.fd,
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-A: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnull"});
  TransportOptions o;
  o.version = "v";
  o.unix_socket = raw.path;
  // Turns a client that waits for more body, or for a second connection, into a failure after
  // three seconds.
  o.timeout = std::chrono::seconds(3);
  auto client = NewDefaultClient(o);
  for (std::string want : {"{}", "[]", "null"}) {
    auto r = client->Get("http://unix/__api__/status");
    ASSERT_TRUE(r) << want << ": " << r.error().message;
    EXPECT_EQ(r->body, want);
  }
  // The client still exists here and may hold its connection open, so this join can take the two
  // seconds of the thread's last wait.
  t.join();
}

// Framing in an answer is the peer's word: absurd or ambiguous framing ends in an error, never in a crash or
// a wrong body.
TEST(UnixTransport, AbsurdOrAmbiguousFramingIsAnError) {
  // The first two lengths fit into 64 bits, the second being 2^64-1, so they are accepted as
  // numbers and fail only when the body ends after 3 bytes. One more, 2^64, does not fit and is
  // malformed. The chunk size 0x21 would be 33, just the number of letters that follow, for a
  // parser that allows the prefix, and 0, the end of the body, for one that stops at the x; it
  // must be refused.
  struct Case {
    std::string answer;
    std::string want;  // part of the error text
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999\r\n\r\nabc",
       "unexpected EOF in the response body"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nabc",
       "unexpected EOF in the response body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc\r\n0\r\n\r\n",
       "malformed chunked encoding"},
      // Ambiguous framing: never a silently shorter body.
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nabc", "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 2\r\n\r\nabc", "conflicting Content-Length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x21\r\n" + std::string(33, 'a') +
           "\r\n0\r\n\r\n",
       "malformed chunked encoding"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       "unsupported Content-Encoding \"gzip\""},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 3\r\n\r\nabc", "malformed HTTP status code \"2000\""},
  };
  for (const auto& c : cases) {
    RawListener raw;
    ASSERT_TRUE(raw.bound);
    int lfd = raw.fd;
    // The row is captured by reference, which holds because the thread is joined before the loop
    // moves on.
    std::thread t([lfd, &c] {
      int conn = accept(lfd, nullptr, nullptr);
      char buf[4096];
      (void)!read(conn, buf, sizeof buf);
      (void)!write(conn, c.answer.data(), c.answer.size());
      close(conn);
    });
    // Without a body limit, so that it is the framing that fails and not the size check.
    auto r = raw.GetUnlimited();
    t.join();
    ASSERT_FALSE(r) << c.answer;
    EXPECT_NE(r.error().message.find(c.want), std::string::npos) << c.answer << "\n" << r.error().message;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve address space of their own
#else
constexpr bool kSanitized = false;
#endif

// Runs `fn` in a child process whose address space may grow by `extra` bytes at most; passes when `fn`
// returns an empty text, and otherwise shows it. An allocation failure that escapes ends the child by abort.
[[noreturn]] void RunLimited(size_t extra, const std::function<std::string()>& fn) {
  // The first number in statm is the total size of the process in pages. Multiplied by the page
  // size it gives the address space in use now, to which the allowance is added.
  long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit lim{now + extra, now + extra};
  // The limit holds for the whole process and, as the hard limit is lowered too, cannot normally
  // be raised again. That is why it is set in a child only.
  setrlimit(RLIMIT_AS, &lim);
  std::string failure = fn();
  // The text goes to stderr, which gtest shows when the exit code is not the expected one.
  fprintf(stderr, "%s\n", failure.c_str());
  // _exit skips static destructors and exit handlers, which in the child would work on copies of
  // the parent's state.
  _exit(failure.empty() ? 0 : 1);
}

// EXPECT_EXIT runs the statement in a child process, so nothing `fn` changes is visible afterwards
// and its verdict comes back as the exit code alone. The empty pattern accepts any output.
void ExpectWithinMemory(size_t extra, const std::function<std::string()>& fn) {
  EXPECT_EXIT(RunLimited(extra, fn), ::testing::ExitedWithCode(0), "");
}

// Memory follows the body that arrives, not the length the peer announces (here without a body limit, which
// would refuse these lengths at once), and an answer too large for memory is an error, not an abort.
TEST(UnixTransport, MemoryFollowsTheBody) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
  // In the first row 200 GiB are announced but 3 bytes sent: reserving by the announcement would
  // fail for lack of memory, while the right outcome is the early end of the body. In the second
  // row all 256 MiB are really sent against an allowance of 64 MiB, so memory must run out and be
  // reported as an error.
  struct Case {
    uint64_t announced;
    uint64_t sent;
    std::string want;  // part of the error text
  } cases[] = {
      {uint64_t{200} << 30, 3, "unexpected EOF in the response body"},
      {uint64_t{256} << 20, uint64_t{256} << 20,
       "Get \"http://unix/__api__/status\": out of memory reading the server's answer"},
  };
  for (const auto& c : cases) {
    RawListener raw;
    ASSERT_TRUE(raw.bound);
    std::thread t([lfd = raw.fd, c] {
      pollfd p{lfd, POLLIN, 0};
      // If the child never connects, the thread leaves after ten seconds and the join below still
      // returns.
      if (poll(&p, 1, 10000) <= 0) return;
      int conn = accept(lfd, nullptr, nullptr);
      char buf[4096];
      (void)!read(conn, buf, sizeof buf);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.announced) + "\r\n\r\n";
      (void)!send(conn, head.data(), head.size(), MSG_NOSIGNAL);
      std::string piece(64 * 1024, 'x');
      for (uint64_t left = c.sent; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        // In the second row the client goes away in the middle of the body. MSG_NOSIGNAL turns the
        // write to a closed socket into an error that ends the loop, where the default SIGPIPE
        // would end the test program.
        if (send(conn, piece.data(), n, MSG_NOSIGNAL) <= 0) break;
        left -= n;
      }
      close(conn);
    });
    // The request runs in the child, while the answering thread stays in the parent and is not
    // subject to the limit.
    ExpectWithinMemory(size_t{64} << 20, [&]() -> std::string {
      auto r = raw.GetUnlimited();
      if (r) return "no error";
      // A match gives the empty text that stands for success; otherwise the actual message is
      // returned so that it gets shown.
      return r.error().message.find(c.want) == std::string::npos ? r.error().message : "";
    });
    t.join();
  }
}

// A hostile error body (deep nesting) is read within the same limits as a success body.
TEST(StatusMapping, DeepErrorBodyStaysSmall) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
  HttpResponse r;
  r.status = 400;
  // Eight million open brackets: a reader that descended or allocated for each of them could
  // exhaust its stack or the 64 MiB allowance. It has to stop at the nesting limit, long before
  // the end.
  r.body.assign(size_t{8} << 20, '[');
  ExpectWithinMemory(size_t{64} << 20, [&]() -> std::string {
    auto e = assertStatusCode(200, r);
    if (e) return "no error";
    return e.error().message == "invalid JSON at byte 512: nesting too deep" ? "" : e.error().message;
  });
  // This body is balanced and therefore valid JSON, only 600 levels deep, so the depth alone is
  // the reason for the error at the same position.
  r.body = std::string(600, '[') + std::string(600, ']');
  auto e = assertStatusCode(200, r);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "invalid JSON at byte 512: nesting too deep");
}

TEST(StatusMapping, Table) {
  // Every row is checked against an expected 200. An empty body gives the sentence with both
  // numbers, 503 a fixed text whatever the body says, and an error record its own text, even if
  // that is empty. The byte E9 is not valid UTF-8 by itself and comes out as the replacement
  // character, EF BF BD.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {404, R"({"code": 4, "error": "The requested object does not exist."})",
       "The requested object does not exist."},
      {400, "", "Error: expected status 200, instead received 400"},
      {503, R"({"code": 0, "error": "x"})",
       "The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon."},
      {422, R"({"error": ""})", ""},
      {400, "{\"error\": \"caf\xe9 closed\"}", "caf\xef\xbf\xbd closed"},
      // A body that is no error record: the decoder's own words, nothing of ours.
      {400, "[1]", "cannot decode array into an API error"},
      {400, R"({"error": 5})", "cannot decode number 5 into a string"},
      {400, R"({"error": "x", "code": "4"})", "cannot decode string into a 64-bit integer"},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.status = c.status;
    r.body = c.body;
    auto e = assertStatusCode(200, r);
    ASSERT_FALSE(e) << c.body;
    EXPECT_EQ(e.error().message, c.want) << c.body;
  }
  HttpResponse ok;
  ok.status = 204;
  // Success means equality with the expected status, and 204 with no body passes when 204 was
  // asked for.
  EXPECT_TRUE(assertStatusCode(204, ok));
  HttpResponse html;
  html.status = 500;
  html.body = "<html>oops</html>";
  auto e = assertStatusCode(200, html);
  ASSERT_FALSE(e);
  // The wording for a body that is not JSON is left open. It must say something, but not the
  // status sentence, which is for answers with an empty body.
  EXPECT_FALSE(e.error().message.empty());
  EXPECT_EQ(e.error().message.find("Error: expected status"), std::string::npos);
}

TEST(WrapClientError, Table) {
  // The path in the question is taken out of the message itself, from between "dial unix" and ":
  // connect". Only the permission case names it, because there the user can do something about
  // that file.
  EXPECT_EQ(
      wrapClientError(
          Error{"Get \"http://unix/__api__/status\": dial unix /run/x.sock: connect: permission denied"})
          .message,
      "Could not contact the Vorlan Vozezez Uzeduzo server. Does your current user have the correct access "
      "to "
      "/run/x.sock?");
  // Works without the leading Get part as well, so the dial text is recognized by itself.
  EXPECT_EQ(
      wrapClientError(Error{"dial unix /run/x.sock: connect: connection refused"}).message,
      "Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you using "
      "the correct configuration?");
  // A message that is not about connecting passes through unchanged.
  EXPECT_EQ(wrapClientError(Error{"something else"}).message, "something else");
}

// Both transports: a streamed body goes to the sink only for a status the caller accepts; any other answer
// keeps its body (the server's error) in the response.
TEST(BothTransports, SinkTakesOnlyAcceptedStatuses) {
  char tmpl[] = "/tmp/kelvo-sink-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  TestServer local, remote;
  ASSERT_TRUE(local.StartUnix(dir + "/s.sock")) << local.error();
  ASSERT_TRUE(remote.StartTcp()) << remote.error();
  // Both servers get the same routes, so one loop can hold both transports to the same rules.
  for (TestServer* s : {&local, &remote}) {
    s->AddRoute(Route{.method = "GET", .path = "/__api__/log", .pieces = {"one ", "two"}, .chunked = true});
    s->AddJson("GET", "/__api__/gone", 404, R"({"error":"no log"})");
  }
  TransportOptions lo;
  // A socket path in the options selects the local transport; without one the client connects to
  // the address in the URL.
  lo.unix_socket = dir + "/s.sock";
  struct Case {
    std::shared_ptr<HttpClient> http;
    std::string base;
  } cases[] = {{NewDefaultClient(lo), "http://unix"},
               {NewDefaultClient(TransportOptions{}), remote.BaseUrl()}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.base);
    for (const char* path : {"/__api__/log", "/__api__/gone"}) {
      HttpRequest req;
      req.url = c.base + path;
      std::string sunk;
      std::vector<int> asked;
      // The status is recorded as well as judged, so the test can see how often the question was
      // asked.
      req.sink_if = [&](int status) {
        asked.push_back(status);
        return status == 200;
      };
      req.body_sink = [&](std::string_view piece) {
        sunk.append(piece);
        return true;
      };
      auto r = c.http->Do(std::move(req));
      ASSERT_TRUE(r) << r.error().message;
      // Asked exactly once per answer, with the status that the response then reports.
      EXPECT_EQ(asked, std::vector<int>{r->status});
      // For 200 the two pieces reach the sink and the kept body is empty; for 404 it is the other
      // way round, so the error text is not mixed into the streamed output.
      EXPECT_EQ(sunk, r->status == 200 ? "one two" : "");
      EXPECT_EQ(r->body, r->status == 200 ? "" : R"({"error":"no log"})");
    }
  }
  std::filesystem::remove_all(dir);
}

// Both transports keep an answer's body within the request's limit whatever its framing, and refuse a longer
// announced length before reading the body. A body_sink takes any length; the error answer such a request
// keeps is limited like any other.
TEST(BothTransports, KeptBodiesStayWithinTheRequestsLimit) {
  char tmpl[] = "/tmp/kelvo-limit-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  TestServer local, remote;
  ASSERT_TRUE(local.StartUnix(dir + "/s.sock")) << local.error();
  ASSERT_TRUE(remote.StartTcp()) << remote.error();
  // Two halves make a body of 1000 bytes, which a limit of 1000 must let through and a limit of
  // 999 must refuse: the limit itself is still allowed.
  const std::string half(500, 'x');
  for (TestServer* s : {&local, &remote}) {
    s->AddRoute(Route{.method = "GET", .path = "/__api__/sized", .body = half + half});
    s->AddRoute(Route{.method = "GET", .path = "/__api__/chunked", .pieces = {half, half}, .chunked = true});
    s->AddRoute(Route{.method = "GET", .path = "/__api__/gone", .status = 404, .body = half + half});
    // Announces 2^40 bytes, one TiB. The test can only finish in reasonable time if the length is
    // refused from the header, before the body is read.
    s->AddRoute(Route{.method = "GET",
                      .path = "/__api__/huge",
                      .body_generator = testing::RepeatedBody("x", uint64_t{1} << 40),
                      .body_length = uint64_t{1} << 40});
  }
  TransportOptions lo;
  lo.unix_socket = dir + "/s.sock";
  struct Client {
    std::shared_ptr<HttpClient> http;
    std::string base;
  } clients[] = {{NewDefaultClient(lo), "http://unix"},
                 {NewDefaultClient(TransportOptions{}), remote.BaseUrl()}};
  // Passing `sunk` turns the request into a streaming one that accepts 200 only; without it the
  // body is kept in the response.
  auto get = [](Client& c, const char* path, uint64_t limit, std::string* sunk = nullptr) {
    HttpRequest req;
    req.url = c.base + path;
    req.body_limit = limit;
    if (sunk) {
      req.sink_if = [](int status) { return status == 200; };
      // The comma expression appends the piece and then yields true, which asks for more.
      req.body_sink = [sunk](std::string_view piece) { return sunk->append(piece), true; };
    }
    return c.http->Do(std::move(req));
  };
  for (auto& c : clients) {
    SCOPED_TRACE(c.base);
    for (const char* path : {"/__api__/sized", "/__api__/chunked", "/__api__/gone", "/__api__/huge"}) {
      SCOPED_TRACE(path);
      // The huge body is tried only with the limit that refuses it.
      if (std::string_view(path) != "/__api__/huge") {
        auto whole = get(c, path, 1000);
        ASSERT_TRUE(whole) << whole.error().message;
        EXPECT_EQ(whole->body.size(), 1000u);
      }
      auto over = get(c, path, 999);
      ASSERT_FALSE(over);
      EXPECT_EQ(over.error().message, "Get \"" + c.base + path +
                                          "\": the server's answer is larger than 999 bytes, the most this "
                                          "request accepts");
    }
    std::string sunk;
    // The limit of 10 bytes does not matter here: all 1000 go to the sink and nothing is kept.
    auto streamed = get(c, "/__api__/chunked", 10, &sunk);
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(sunk.size(), 1000u);
    // The sink does not accept a 404, so this body would be kept and the limit of 999 applies to
    // it again.
    auto refused = get(c, "/__api__/gone", 999, &sunk);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("larger than 999 bytes"), std::string::npos);
  }

  // A body that runs until the connection closes, on the local socket.
  RawListener raw;
  ASSERT_TRUE(raw.bound);
  // The answer has neither a length nor chunks, so the client can notice the excess only by
  // counting what it reads.
  std::thread t([lfd = raw.fd] {
    int conn = accept(lfd, nullptr, nullptr);
    char buf[4096];
    (void)!read(conn, buf, sizeof buf);
    std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1000, 'x');
    (void)!send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(conn);
  });
  HttpRequest req;
  req.url = "http://unix/__api__/status";
  req.body_limit = 999;
  auto r = raw.Client()->Do(std::move(req));
  t.join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("larger than 999 bytes"), std::string::npos) << r.error().message;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvo::client
