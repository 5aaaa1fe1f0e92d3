// The HTTP layer both servers share, through a raw socket: streamed bodies, the body limit, the record of
// large bodies, and connections bounded, timed out when silent and released when closed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "server/test_server.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the test server with hand-written HTTP over a Unix socket, so a test decides exactly
// which bytes go out, when, and which are left off. The fixture prepares a directory and two
// routes; a test first applies its own settings, then calls Start, and from there works on plain
// descriptors through Connect, SendAll and Receive, closing them itself. Streamed bodies go into a
// sink that hashes them piece by piece, and the result is compared with the one-call hash computed
// here. Connection tests poll the server's own count, since it changes on the server's threads.
std::string Sha256(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

class HttpLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvo-http-layer-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array. A
    // fatal failure here keeps the test body from running.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The 600 ms delay is twice the 300 ms idle time-out used below, so the answer arrives only if
    // the server's own waiting is not counted as silence.
    server_.AddRoute({.method = "GET", .path = "/slow", .body = "late", .delay_ms = 600});
    server_.AddRoute({.method = "POST", .path = "/up", .body = "ok"});
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  // Separate from SetUp so that a test can set its limits, time-out or body streamer before the
  // server listens.
  void Start() { ASSERT_TRUE(server_.StartUnix(dir_ + "/s.sock")) << server_.error(); }

  int Connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ + "/s.sock";
    // The copy includes the terminating zero. The path is 35 characters long, which fits sun_path;
    // a longer directory name must still fit.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  static void SendAll(int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      // The server may close before taking everything. MSG_NOSIGNAL turns that into an error
      // instead of a SIGPIPE that would end the test executable, and the caller judges by the
      // answer.
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // What arrives until the server closes or `wait` passes without a byte; `closed` tells which.
  static std::string Receive(int fd, std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The wait starts afresh for each piece, so it bounds the silence and not the total time.
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (closed) *closed = false;
    return out;
  }
  bool WaitForConnections(size_t n) {
    // At most 200 tries 10 ms apart, so about two seconds before giving up.
    for (int i = 0; i < 200; ++i) {
      if (server_.ConnectionCount() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string dir_;
  TestServer server_;
};

// Keeps only a byte count, the largest piece and a running hash, so a body of any length can be
// checked without storing it.
class CountingSink : public BodySink {
 public:
  void Write(const char* data, size_t size) override {
    bytes += size;
    largest = std::max(largest, size);
    EVP_DigestUpdate(ctx, data, size);
  }
  // Finishes the running hash, so it can be called only once per sink and only after the last
  // Write.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", md[i]);
      out += hex;
    }
    return out;
  }
  // The context already exists here: member initializers run before the constructor's body.
  CountingSink() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~CountingSink() override { EVP_MD_CTX_free(ctx); }
  uint64_t bytes = 0;
  size_t largest = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
};

// A streamed body reaches its sink in pieces; the record keeps a body above the size whole no longer, only
// its length and hash; smaller ones stay as they were.
TEST_F(HttpLayerTest, StreamedBodiesAndTheRecordOfLargeOnes) {
  std::shared_ptr<CountingSink> sink;
  server_.SetBodyStreamer([&](const RecordedRequest& head) -> std::shared_ptr<BodySink> {
    if (head.path != "/up") return nullptr;
    // A new sink for each request, so the chunked pass does not add to the counts of the first.
    // The test shares ownership and can read it after the server lets go.
    sink = std::make_shared<CountingSink>();
    return sink;
  });
  Start();
  std::string big(kRecordWholeBody + 3, 'u');
  // One differing byte makes the hash depend on position: in a run of equal letters, swapped
  // pieces would go unnoticed.
  big[12345] = 'v';
  for (bool chunked : {false, true}) {
    int fd = Connect();
    std::string head = "POST /up HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (chunked) {
      SendAll(fd, head + "Transfer-Encoding: chunked\r\n\r\n");
      // Chunks of 1 MiB are larger than the 64 KiB allowed per Write below, so the server has to
      // split them.
      for (size_t at = 0; at < big.size(); at += 1 << 20) {
        std::string piece = big.substr(at, 1 << 20);
        char size[32];
        // Chunk sizes are hexadecimal without a prefix: a full piece of 1048576 bytes is announced
        // as "100000".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        SendAll(fd, size + piece + "\r\n");
      }
      // The zero-length chunk ends the body, and the empty line after it ends the trailers.
      SendAll(fd, "0\r\n\r\n");
    } else {
      SendAll(fd, head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    }
    // "Connection: close" makes the server hang up after answering, so this returns without using
    // up the five seconds.
    EXPECT_NE(Receive(fd, 5000ms).find("200 OK"), std::string::npos);
    ::close(fd);
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->bytes, big.size());
    EXPECT_LE(sink->largest, size_t{64} << 10);
    EXPECT_EQ(sink->Hex(), Sha256(big));
    // Requests are recorded before they are answered, so once the answer is in, the last record is
    // this one.
    RecordedRequest r = server_.Requests().back();
    EXPECT_TRUE(r.body_cut);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.body_size, big.size());
    EXPECT_EQ(r.body_sha256, Sha256(big));
    auto line = nlohmann::json::parse(RecordToJsonLine(r));
    EXPECT_EQ(line.at("body_length"), big.size());
    EXPECT_EQ(line.at("body_sha256"), Sha256(big));
    EXPECT_FALSE(line.contains("body") || line.contains("body_base64"));
  }
  // Kept whole by the server (not streamed): recorded the same way above the size, whole below it.
  RecordedRequest whole;
  whole.method = "POST";
  whole.path = "/other";
  whole.body = big;
  auto line = nlohmann::json::parse(RecordToJsonLine(whole));
  EXPECT_EQ(line.at("body_length"), big.size());
  EXPECT_FALSE(line.contains("body"));
  // The byte 0xff is not valid UTF-8 and cannot stand in a JSON string, so these seven bytes are
  // written as base64 instead.
  whole.body = "small \xff";
  line = nlohmann::json::parse(RecordToJsonLine(whole));
  EXPECT_EQ(line.at("body_base64"), "c21hbGwg/w==");
  EXPECT_FALSE(line.contains("body_length"));
}

TEST_F(HttpLayerTest, BodyOverTheLimitGetsTheServersAnswer) {
  server_.SetBodyLimit(1000, [](uint64_t limit) {
    return Reply{.status = 413,
                 .headers = {{"Content-Type", "application/json"}},
                 .body = R"({"code":14,"error":"over )" + std::to_string(limit) + R"(","payload":null})"};
  });
  Start();
  // Both requests pass the limit by one byte and then stop. The first announces 1001 bytes and
  // sends none, so the head alone must be refused; the second sends 0x3e8 = 1000 bytes, then one
  // more, without a final chunk.
  const std::string over[] = {
      "POST /up HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
      "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'a') +
          "\r\n1\r\nb\r\n",
  };
  for (const auto& request : over) {
    int fd = Connect();
    SendAll(fd, request);
    bool closed = false;
    std::string answer = Receive(fd, 5000ms, &closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    EXPECT_TRUE(answer.ends_with(R"({"code":14,"error":"over 1000","payload":null})")) << answer;
    // The requests did not ask for a close; the server must do it itself, as the rest of a refused
    // body could not be told from a next request.
    EXPECT_TRUE(closed);
    ::close(fd);
  }
  int fd = Connect();  // at the limit: accepted
  SendAll(fd,
          "POST /up HTTP/1.1\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(1000, 'a'));
  EXPECT_NE(Receive(fd, 5000ms).find("200 OK"), std::string::npos);
  ::close(fd);
}

// Further connections wait to be accepted; a closed one is released at once, letting the next one in.
TEST_F(HttpLayerTest, ConnectionsAreBoundedAndReleasedAtOnce) {
  server_.SetMaxConnections(2);
  Start();
  // All three calls succeed even with a limit of two, because the kernel completes a connection
  // while it still waits to be accepted.
  int a = Connect(), b = Connect(), c = Connect();
  ASSERT_TRUE(WaitForConnections(2));
  // Gives the server time to take the third connection by mistake before the count is read again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  // The request stays in the socket's buffer until c is accepted, and is answered only after a is
  // closed.
  SendAll(c, "GET /nosuch HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Receive(c, 200ms), "");  // not served yet
  ::close(a);
  EXPECT_NE(Receive(c, 5000ms).find("404 Not Found"), std::string::npos);
  ::close(b);
  ::close(c);
  EXPECT_TRUE(WaitForConnections(0)) << server_.ConnectionCount() << " connections still held";
}

// A client silent for the idle time-out loses its connection, between requests or within one; the server's
// own waits (a delayed answer) are not counted against it.
TEST_F(HttpLayerTest, SilentClientsAreClosedButSlowAnswersAreNot) {
  server_.SetIdleTimeout(300ms);
  Start();
  // Silence in three places: before any request, in the middle of a header line, and after five of
  // ten body bytes.
  for (const std::string& sent : {std::string(), std::string("GET /nosuch HTTP/1.1\r\nHost"),
                                  std::string("POST /up HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345")}) {
    int fd = Connect();
    SendAll(fd, sent);
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    Receive(fd, 3000ms, &closed);
    EXPECT_TRUE(closed) << sent;
    // The clock starts after sending, a little later than the server's, so 250 ms leaves room
    // below the 300 ms time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << sent;
    ::close(fd);
  }
  int fd = Connect();
  SendAll(fd, "GET /slow HTTP/1.1\r\n\r\n");
  // The connection is keep-alive, so Receive returns once the idle time-out closes it after the
  // answer.
  std::string answer = Receive(fd, 3000ms);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("late")) << answer;
  ::close(fd);
  EXPECT_TRUE(WaitForConnections(0));
}

}  // namespace
}  // namespace kelvo::testing
