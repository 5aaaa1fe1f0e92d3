// HTTP/1.1 over the server's Unix-domain socket, written directly on the socket API: the local commands are
// short-lived processes and loading a general HTTP library costs more than the request itself.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "client/http.h"
#include "client/http_internal.h"
#include "client/http_parse.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFirstRoom = 1 << 20;  // body bytes reserved before any arrive

// One connection with its read buffer.
struct Conn {
  int fd = -1;
  std::string buf;  // bytes read but not consumed
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
};

class ConnPool {
 public:
  std::unique_ptr<Conn> Take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return c;
  }
  void Give(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu_);
    if (idle_.size() < 8) idle_.push_back(std::move(c));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

struct IoError {
  std::string text;
  bool timeout = false;
};

// Milliseconds left before the deadline, -1 for none, 0 when passed.
int MsLeft(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

std::optional<IoError> WaitFd(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int ms = MsLeft(deadline);
    if (ms == 0) return IoError{"", true};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return std::nullopt;
    if (r == 0) return IoError{"", true};
    if (errno != EINTR) return IoError{ErrnoText(errno)};
  }
}

std::optional<IoError> WriteAll(int fd, std::string_view data,
                                const std::optional<Clock::time_point>& deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL is Linux's; macOS sets SO_NOSIGPIPE on the socket instead.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto e = WaitFd(fd, POLLOUT, deadline)) return e;
      continue;
    }
    return IoError{"write: " + ErrnoText(errno)};
  }
  return std::nullopt;
}

// Whether bytes (or the end of the stream) can be read right now.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

struct VecError {
  std::string text;
  bool timeout = false;
  bool answered = false;  // the peer sent something (an early answer) instead of taking more
};

// Writes all of `iov` (changed on the way). While the peer takes nothing, an answer it sends ends the write.
std::optional<VecError> WriteVec(int fd, iovec* iov, int count,
                                 const std::optional<Clock::time_point>& deadline) {
  while (count > 0) {
    if (iov->iov_len == 0) {
      ++iov;
      --count;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      while (true) {
        pollfd p{fd, POLLOUT | POLLIN, 0};
        int ms = MsLeft(deadline);
        if (ms == 0) return VecError{"", true};
        int r = ::poll(&p, 1, ms);
        if (r == 0) return VecError{"", true};
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return VecError{ErrnoText(errno)};
        if (p.revents & POLLIN) return VecError{"", false, true};
        break;
      }
      continue;
    }
    if (n < 0) {
      int e = errno;
      // A peer that closed may have answered first; that answer is worth reading.
      return VecError{"write: " + ErrnoText(e), false, e == EPIPE || e == ECONNRESET};
    }
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      iov->iov_len = 0;  // written: a later call with the same frame skips it
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return std::nullopt;
}

// After the server sent something while the body is still going out: reads what is there and drops interim
// answers (an unasked "100 Continue"). True when nothing else came, so sending goes on; false when the
// server gave its final answer (left in c.buf) or closed.
bool OnlyInterim(int fd, std::string& buf) {
  char tmp[4096];
  ssize_t n;
  while ((n = ::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n == 0) return false;
  if (n > 0) buf.append(tmp, static_cast<size_t>(n));
  while (true) {
    if (buf.empty()) return true;
    bool interim = buf.size() < 10
                       ? std::string_view("HTTP/1.1 1").starts_with(std::string_view(buf).substr(0, 10))
                       : buf.starts_with("HTTP/1.") && buf[8] == ' ' && buf[9] == '1';
    if (!interim) return false;
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return buf.size() < 4096;  // the rest of its head comes later
    buf.erase(0, end + 4);
  }
}

// Reads up to `len` bytes into `dst`; returns 0 at end of stream.
Result<size_t> Recv(int fd, char* dst, size_t len, const std::optional<Clock::time_point>& deadline,
                    IoError* err) {
  while (true) {
    ssize_t n = ::recv(fd, dst, len, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto e = WaitFd(fd, POLLIN, deadline)) {
        *err = *e;
        return Fail("");
      }
      continue;
    }
    *err = IoError{"read: " + ErrnoText(errno)};
    return Fail("");
  }
}

// Reads more bytes into c.buf, straight into its spare room; returns 0 at end of stream.
Result<size_t> ReadMore(Conn& c, const std::optional<Clock::time_point>& deadline, IoError* err) {
  constexpr size_t kRead = 65536;
  Result<size_t> n = 0;
  c.buf.resize_and_overwrite(c.buf.size() + kRead, [&](char* p, size_t size) {
    n = Recv(c.fd, p + size - kRead, kRead, deadline, err);
    return size - kRead + (n ? *n : 0);
  });
  return n;
}

// Makes room for `more` bytes in a body whose length is at most `limit`: doubling, and all of the limit once
// it is near, so the room never exceeds four times what arrived (or the first room) and large bodies move
// rarely.
void Grow(std::string& b, size_t more, uint64_t limit) {
  if (b.capacity() - b.size() >= more) return;
  uint64_t room = std::max<uint64_t>(2 * b.capacity(), b.size() + more);
  if (room > limit / 2) room = std::max<uint64_t>(limit, b.size() + more);
  b.reserve(static_cast<size_t>(room));
}

class UnixClient : public HttpClient {
 public:
  UnixClient(TransportOptions opts, std::shared_ptr<ConnPool> pool)
      : opts_(std::move(opts)), pool_(std::move(pool)) {}

  Result<HttpResponse> Do(HttpRequest req) override {
    std::optional<Clock::time_point> deadline = req.deadline;
    if (opts_.timeout) {
      auto d = Clock::now() + *opts_.timeout;
      if (!deadline || d < *deadline) deadline = d;
    }
    std::string prefix = ErrorPrefix(req);
    // A kept-alive connection the server has closed fails before any answer; try once more on a new one,
    // unless a request that changes state was fully sent (the server may have acted on it).
    const bool replayable = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
    for (int attempt = 0;; ++attempt) {
      auto conn = attempt == 0 ? pool_->Take() : nullptr;
      bool reused = conn != nullptr;
      if (!conn) {
        auto c = Dial(deadline);
        if (!c) return Fail(prefix + c.error().message);
        conn = std::move(*c);
      }
      bool answered = false, sent = false;
      bool keep = false;
      Result<HttpResponse> resp;
      try {
        resp = Exchange(*conn, req, deadline, &answered, &sent, &keep);
      } catch (const std::bad_alloc&) {
        return Fail(prefix + kOutOfMemory);
      }
      if (!resp && reused && !answered && !req.body_source && (replayable || !sent)) continue;
      if (!resp) return Fail(prefix + resp.error().message);
      if (keep) pool_->Give(std::move(conn));
      return resp;
    }
  }

  std::shared_ptr<HttpClient> WithNoTimeout() const override {
    TransportOptions o = opts_;
    o.timeout.reset();
    return std::make_shared<UnixClient>(std::move(o), pool_);
  }

 private:
  Result<std::unique_ptr<Conn>> Dial(const std::optional<Clock::time_point>& request_deadline) {
    std::string where = "dial unix " + opts_.unix_socket + ": ";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (opts_.unix_socket.size() >= sizeof addr.sun_path) return Fail(where + "socket path too long");
    std::memcpy(addr.sun_path, opts_.unix_socket.c_str(), opts_.unix_socket.size() + 1);
    auto conn = std::make_unique<Conn>();
    // The type flags are Linux's; macOS sets FD_CLOEXEC and O_NONBLOCK with fcntl after socket().
    conn->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (conn->fd < 0) return Fail(where + "socket: " + ErrnoText(errno));
    auto deadline = Clock::now() + opts_.connect_timeout;
    if (request_deadline && *request_deadline < deadline) deadline = *request_deadline;
    // A full listen queue answers EAGAIN at once, with nothing to wait for on the socket: try again shortly
    // until the connect limit, as a busy server drains its queue within moments.
    auto pause = std::chrono::milliseconds(10);
    int rc;
    while ((rc = ::connect(conn->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 &&
           errno == EAGAIN) {
      auto now = Clock::now();
      if (now >= deadline) return Fail(where + "connect: " + ErrnoText(EAGAIN));
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (rc != 0) {
      if (errno != EINPROGRESS) return Fail(where + "connect: " + ErrnoText(errno));
      if (auto e = WaitFd(conn->fd, POLLOUT, deadline))
        return Fail(where + "connect: " + (e->timeout ? "i/o timeout" : e->text));
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(conn->fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr) return Fail(where + "connect: " + ErrnoText(soerr));
    }
    return conn;
  }

  Result<HttpResponse> Exchange(Conn& c, HttpRequest& req, const std::optional<Clock::time_point>& deadline,
                                bool* answered, bool* sent, bool* keep) {
    auto timeout_text = [&] {
      return std::string(opts_.timeout ? "timed out (the request's time limit was reached)"
                                       : "timed out (the request's deadline was reached)");
    };
    // Request head.
    std::string head = req.method + " " + PathOf(req.url) + " HTTP/1.1\r\nHost: " + HostOf(req.url) + "\r\n";
    bool chunked_body = static_cast<bool>(req.body_source);
    bool early = false;       // the server answered before the whole body was sent
    std::string early_error;  // and the write that found it out failed with this
    for (const auto& h : req.headers) {
      if (EqualFold(h.name, "X-Min-Compat-Version") || EqualFold(h.name, "Host")) continue;
      head += h.name + ": " + h.value + "\r\n";
    }
    head += "X-Min-Compat-Version: " + opts_.version + "\r\n";
    if (chunked_body) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
    }
    head += "\r\n";
    if (!chunked_body && req.body.size() < 65536) {
      head += req.body;
      if (auto e = WriteAll(c.fd, head, deadline)) return Fail(e->timeout ? timeout_text() : e->text);
    } else {
      if (auto e = WriteAll(c.fd, head, deadline)) return Fail(e->timeout ? timeout_text() : e->text);
      if (!chunked_body) {
        if (auto e = WriteAll(c.fd, req.body, deadline)) return Fail(e->timeout ? timeout_text() : e->text);
      } else {
        // A source that fails leaves the body without its last chunk, and the connection is dropped: the
        // server never takes what was sent for a complete body.
        std::vector<char> chunk(256 * 1024);
        while (true) {
          // A server may refuse before it has read the whole body; its answer is then read below.
          if (Readable(c.fd) && !OnlyInterim(c.fd, c.buf)) {
            early = true;
            break;
          }
          auto n = req.body_source(chunk.data(), chunk.size());
          if (!n) return std::unexpected(n.error());
          char size_line[24];
          int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", *n);
          iovec frame[3] = {
              {size_line, static_cast<size_t>(len)}, {chunk.data(), *n}, {const_cast<char*>("\r\n"), 2}};
          std::optional<VecError> e;
          while ((e = WriteVec(c.fd, frame, 3, deadline)) && e->answered && e->text.empty() &&
                 OnlyInterim(c.fd, c.buf)) {
          }
          if (e) {
            if (e->answered) {
              early = true;
              early_error = e->text;
              break;
            }
            return Fail(e->timeout ? timeout_text() : e->text);
          }
          if (*n == 0) break;
        }
      }
    }

    *sent = true;

    // Response head; interim 1xx answers are skipped.
    if (early) {
      auto resp = ReadResponse(c, req, deadline, answered, keep, timeout_text);
      *keep = false;  // the server stopped reading part-way through the body
      if (!resp && !early_error.empty()) return Fail(early_error);
      return resp;
    }
    return ReadResponse(c, req, deadline, answered, keep, timeout_text);
  }

  template <class TimeoutText>
  Result<HttpResponse> ReadResponse(Conn& c, HttpRequest& req,
                                    const std::optional<Clock::time_point>& deadline, bool* answered,
                                    bool* keep, const TimeoutText& timeout_text) {
    HttpResponse resp;
    IoError ioerr;
    auto read_more = [&](const char* eof_text) -> Result<void> {
      auto n = ReadMore(c, deadline, &ioerr);
      if (!n) return Fail(ioerr.timeout ? timeout_text() : ioerr.text);
      if (*n == 0) return Fail(eof_text);
      return {};
    };
    http::Framing framing;
    while (true) {
      size_t head_end;
      while ((head_end = c.buf.find("\r\n\r\n")) == std::string::npos) {
        if (c.buf.size() > 1 << 20) return Fail("malformed HTTP response: header section too large");
        auto n = ReadMore(c, deadline, &ioerr);
        if (!n) return Fail(ioerr.timeout ? timeout_text() : ioerr.text);
        if (*n == 0) {
          if (c.buf.empty()) return Fail("EOF: the server closed the connection without answering");
          return Fail("unexpected EOF in the response header");
        }
        *answered = true;
      }
      *answered = true;
      auto head = http::ParseResponseHead(std::string_view(c.buf).substr(0, head_end));
      if (!head) return std::unexpected(head.error());
      c.buf.erase(0, head_end + 4);
      if (head->status < 200) continue;
      auto f = http::DecideFraming(*head, req.method == "HEAD");
      if (!f) return std::unexpected(f.error());
      framing = *f;
      resp.status = head->status;
      resp.headers = std::move(head->headers);
      break;
    }

    // Body. The announced length is the peer's word: room grows with what arrives (a small start, then
    // doubling, never past the announced length), so a huge announcement alone costs nothing.
    const uint64_t room_limit = framing.kind == http::Framing::kLength ? framing.length : UINT64_MAX;
    const bool sinking = req.body_sink && (!req.sink_if || req.sink_if(resp.status));
    if (!sinking && framing.kind == http::Framing::kLength)
      resp.body.reserve(std::min<uint64_t>(room_limit, kFirstRoom));
    auto deliver = [&](std::string_view piece) -> bool {
      if (sinking) return req.body_sink(piece);
      Grow(resp.body, piece.size(), room_limit);
      resp.body.append(piece);
      return true;
    };
    switch (framing.kind) {
      case http::Framing::kNone:
        break;
      case http::Framing::kChunked: {
        http::ChunkDecoder dec;
        while (true) {
          auto used = dec.Feed(c.buf, deliver);
          if (!used) return std::unexpected(used.error());
          c.buf.erase(0, *used);
          if (dec.done()) break;
          if (auto r = read_more("unexpected EOF in the response body"); !r)
            return std::unexpected(r.error());
        }
        break;
      }
      case http::Framing::kLength: {
        uint64_t want = framing.length;
        if (!c.buf.empty()) {
          size_t take = static_cast<size_t>(std::min<uint64_t>(want, c.buf.size()));
          if (!deliver(std::string_view(c.buf).substr(0, take))) return Fail("response body not accepted");
          c.buf.erase(0, take);
          want -= take;
        }
        while (want > 0 && !sinking) {
          // Straight from the socket into the body: large answers are not copied on the way.
          std::string& b = resp.body;
          Grow(b, static_cast<size_t>(std::min<uint64_t>(want, 65536)), room_limit);
          size_t len = static_cast<size_t>(std::min<uint64_t>(want, b.capacity() - b.size()));
          Result<size_t> got = 0;
          b.resize_and_overwrite(b.size() + len, [&](char* p, size_t n) {
            got = Recv(c.fd, p + n - len, len, deadline, &ioerr);
            return n - len + (got ? *got : 0);
          });
          if (!got) return Fail(ioerr.timeout ? timeout_text() : ioerr.text);
          if (*got == 0) return Fail("unexpected EOF in the response body");
          want -= *got;
        }
        while (want > 0) {
          if (c.buf.empty())
            if (auto r = read_more("unexpected EOF in the response body"); !r)
              return std::unexpected(r.error());
          size_t take = static_cast<size_t>(std::min<uint64_t>(want, c.buf.size()));
          if (!deliver(std::string_view(c.buf).substr(0, take))) return Fail("response body not accepted");
          c.buf.erase(0, take);
          want -= take;
        }
        break;
      }
      case http::Framing::kUntilClose:
        // No length: the body runs to the end of the connection.
        while (true) {
          if (!c.buf.empty()) {
            if (!deliver(c.buf)) return Fail("response body not accepted");
            c.buf.clear();
          }
          auto n = ReadMore(c, deadline, &ioerr);
          if (!n) return Fail(ioerr.timeout ? timeout_text() : ioerr.text);
          if (*n == 0) break;
        }
        break;
    }
    *keep = framing.keep_alive && c.buf.empty();
    return resp;
  }

  TransportOptions opts_;
  std::shared_ptr<ConnPool> pool_;
};

}  // namespace

std::shared_ptr<HttpClient> NewUnixClient(TransportOptions opts) {
  return std::make_shared<UnixClient>(std::move(opts), std::make_shared<ConnPool>());
}

}  // namespace kelvo::client
