#pragma once
// The socket-free parts of reading an HTTP/1.1 answer: the head, the body framing it announces, and the
// chunked body decoder. Everything here reads the peer's bytes, so anything unclear is an error rather than a
// guess: a guessed frame is a silently shorter body or a connection out of step for the next request.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "util/error.h"

namespace kelvo::client::http {

struct ResponseHead {
  int minor_version = 1;  // HTTP/1.<minor>
  int status = 0;
  std::vector<Header> headers;
};

// Parses the status line and the header lines of an answer; `text` ends before the empty line.
Result<ResponseHead> ParseResponseHead(std::string_view text);

struct Framing {
  enum Kind { kNone, kLength, kChunked, kUntilClose };
  Kind kind = kNone;
  uint64_t length = 0;     // for kLength
  bool keep_alive = true;  // the connection may carry the next request (never after kUntilClose)
};

// How the body after `head` is delimited; `head_request` for the answer to a HEAD. Conflicting or unsupported
// framing and codings the client did not ask for are errors.
Result<Framing> DecideFraming(const ResponseHead& head, bool head_request);

// Decodes a chunked body incrementally; input may be cut anywhere.
class ChunkDecoder {
 public:
  // Decodes from the front of `in` as far as it can, passing body bytes to `sink` (a callable taking a
  // std::string_view and returning false to abort). Returns the number of bytes used; the rest needs more
  // input.
  template <class Sink>
  Result<size_t> Feed(std::string_view in, Sink&& sink);
  bool done() const { return state_ == kDone; }

  // Longest chunk-size or trailer line, and the most trailer bytes, accepted.
  static constexpr size_t kMaxLine = 64 * 1024;
  static constexpr size_t kMaxTrailers = 1 << 20;

 private:
  enum State { kSize, kData, kDataEnd, kTrailer, kDone };
  // Steps over one framing line at the front of `in`; 0 when it is not complete yet.
  Result<size_t> Line(std::string_view in);

  State state_ = kSize;
  uint64_t left_ = 0;  // of the current chunk
  size_t trailer_bytes_ = 0;
};

template <class Sink>
Result<size_t> ChunkDecoder::Feed(std::string_view in, Sink&& sink) {
  size_t used = 0;
  while (used < in.size() && state_ != kDone) {
    std::string_view rest = in.substr(used);
    if (state_ == kData) {
      size_t n = left_ < rest.size() ? static_cast<size_t>(left_) : rest.size();
      if (!sink(rest.substr(0, n))) return Fail("response body not accepted");
      left_ -= n;
      used += n;
      if (left_ == 0) state_ = kDataEnd;
      continue;
    }
    auto n = Line(rest);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  return used;
}

}  // namespace kelvo::client::http
