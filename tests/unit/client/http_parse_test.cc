// The answer head parser, the framing decision and the chunk decoder, on tables of raw text.
#include "client/http_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::client::http {
namespace {

// Runs literal answer text through the head parser, the framing decision and the chunk decoder,
// and compares the outcome with table rows. Framing rows pass through ParseResponseHead first, so
// their heads must be well formed even where an error is expected from DecideFraming. Chunked
// input is decoded once whole and once for every place it can be cut in two, because a decoder
// that keeps state between reads must not let the cut change its answer. Heads are given without
// the empty line that ends them on the wire.
TEST(ResponseHead, Table) {
  struct Case {
    std::string text;
    int status;         // 0: an error is expected
    std::string error;  // part of the error text
  } cases[] = {
      {"HTTP/1.1 200 OK", 200, ""},
      {"HTTP/1.1 204", 204, ""},
      {"HTTP/1.0 404 Not Found\r\nX-A: b", 404, ""},
      {"HTTP/1.1 599 Odd", 599, ""},
      {"HTTP/1.1 2000 OK", 0, "malformed HTTP status code \"2000\""},
      {"HTTP/1.1 20 OK", 0, "malformed HTTP status code \"20\""},
      {"HTTP/1.1 099 Low", 0, "malformed HTTP status code \"099\""},
      {"HTTP/1.1 2x0 OK", 0, "malformed HTTP status code"},
      {"HTTP/1.1  200 OK", 0, "malformed HTTP status code"},
      {"HTTP/2 200 OK", 0, "malformed HTTP response"},
      {"SSH-2.0-OpenSSH", 0, "malformed HTTP response \"SSH-2.0-OpenSSH\""},
      {"HTTP/1.1 200 OK\r\nno colon", 0, "malformed MIME header line: no colon"},
      {"HTTP/1.1 200 OK\r\n: empty name", 0, "malformed MIME header line"},
      {"HTTP/1.1 200 OK\r\nBad Name: x", 0, "malformed MIME header line"},
      {"HTTP/1.1 200 OK\r\n folded: x", 0, "malformed MIME header line"},
      {"HTTP/1.1 200 OK\r\nA: b\nContent-Length: 5", 0, "malformed MIME header line"},
      {"HTTP/1.1 200 OK\r\nA: b\rc", 0, "malformed MIME header line"},
  };
  // Zero can stand for an expected error because no accepted row has that status; even "099" is
  // refused as a code.
  for (const auto& c : cases) {
    auto h = ParseResponseHead(c.text);
    if (c.status == 0) {
      ASSERT_FALSE(h) << c.text;
      // Looks for a part of the message, so a row can quote the offending text or just the general
      // wording.
      EXPECT_NE(h.error().message.find(c.error), std::string::npos) << c.text << "\n" << h.error().message;
    } else {
      ASSERT_TRUE(h) << c.text << "\n" << h.error().message;
      EXPECT_EQ(h->status, c.status) << c.text;
    }
  }
  // Blanks around a value are dropped, here two spaces before and a space and tab after, while a
  // header with nothing after its colon is kept with an empty value.
  auto h = ParseResponseHead("HTTP/1.1 200 OK\r\nContent-Type:  application/json \t\r\nX-Empty:");
  ASSERT_TRUE(h);
  // Must stop the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(h->headers.size(), 2u);
  EXPECT_EQ(h->headers[0].name, "Content-Type");
  EXPECT_EQ(h->headers[0].value, "application/json");
  EXPECT_EQ(h->headers[1].value, "");
}

TEST(Framing, Table) {
  struct Case {
    std::string head;
    // Whether the request was a HEAD. Such an answer has no body, so the row that sets this
    // expects kNone despite Content-Length 9, and its gzip encoding, refused elsewhere, is no
    // error.
    bool head_request;
    Framing::Kind kind;
    // Zero in rows of a kind other than kLength. The largest accepted value is
    // 18446744073709551615, which is UINT64_MAX; one more no longer fits 64 bits and is refused as
    // malformed rather than wrapped to 0.
    uint64_t length;
    // HTTP/1.1 keeps the connection unless "close" is listed, which wins even beside "Keep-Alive";
    // HTTP/1.0 closes unless it says keep-alive. A body that runs until close leaves no connection
    // to reuse, so that row has false.
    bool keep_alive;
    std::string error;  // when set, an error containing this is expected
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12", false, Framing::kLength, 12, true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615", false, Framing::kLength, UINT64_MAX, true,
       ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5", false, Framing::kLength, 5, true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5", false, Framing::kLength, 5, true, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked", false, Framing::kChunked, 0, true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1", false, Framing::kLength, 1, false, ""},
      {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 1", false, Framing::kLength, 1,
       false, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1", false, Framing::kLength, 1, false, ""},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1", false, Framing::kLength, 1, true,
       ""},
      {"HTTP/1.1 200 OK", false, Framing::kUntilClose, 0, false, ""},
      {"HTTP/1.1 204 No Content", false, Framing::kNone, 0, true, ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 9", false, Framing::kNone, 0, true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Encoding: gzip", true, Framing::kNone, 0, true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 2", false, Framing::kLength, 2, true,
       ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616", false, Framing::kNone, 0, false,
       "malformed Content-Length \"18446744073709551616\""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999", false, Framing::kNone, 0, false,
       "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1", false, Framing::kNone, 0, false, "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0x10", false, Framing::kNone, 0, false,
       "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length:", false, Framing::kNone, 0, false, "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false, Framing::kNone, 0, false,
       "conflicting Content-Length \"5, 6\""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 50", false, Framing::kNone, 0, false,
       "conflicting Content-Length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5", false, Framing::kNone, 0, false,
       "both Transfer-Encoding and Content-Length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked", false, Framing::kNone, 0, false,
       "unsupported Transfer-Encoding \"gzip, chunked\""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked", false, Framing::kNone,
       0, false, "unsupported Transfer-Encoding"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked", false, Framing::kNone, 0, false,
       "unsupported Transfer-Encoding"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2", false, Framing::kNone, 0, false,
       "unsupported Content-Encoding \"gzip\""},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: identity, br\r\nTransfer-Encoding: chunked", false,
       Framing::kNone, 0, false, "unsupported Content-Encoding"},
  };
  for (const auto& c : cases) {
    auto h = ParseResponseHead(c.head);
    // A head that fails to parse would be a mistake in the row, not a framing verdict, so the test
    // stops here.
    ASSERT_TRUE(h) << c.head;
    auto f = DecideFraming(*h, c.head_request);
    if (!c.error.empty()) {
      ASSERT_FALSE(f) << c.head;
      EXPECT_NE(f.error().message.find(c.error), std::string::npos) << c.head << "\n" << f.error().message;
      // There is no framing to read after an error, so kind, length and keep_alive in error rows
      // are fillers that are not compared.
      continue;
    }
    ASSERT_TRUE(f) << c.head << "\n" << f.error().message;
    EXPECT_EQ(f->kind, c.kind) << c.head;
    EXPECT_EQ(f->length, c.length) << c.head;
    EXPECT_EQ(f->keep_alive, c.keep_alive) << c.head;
  }
}

// Decodes `in` fed whole and fed in every two-way split; all must agree. `used` is the count of bytes taken
// when fed whole.
struct Decoded {
  // Stays false when a Feed reports an error. True together with done false means that the input
  // was good so far but ended early, as with "3\r\nabc".
  bool ok = false;
  bool done = false;
  // Pieces are appended as they are delivered, so this can hold data even when decoding fails
  // later.
  std::string body;
  // After a split run this is the sum of what the separate feeds took, so it can be compared with
  // the same expected rest.
  size_t used = 0;
  std::string error;
};

Decoded DecodeWhole(std::string_view in) {
  Decoded d;
  ChunkDecoder dec;
  // Feed returns how many bytes it took, or an error, and hands the body over piece by piece. The
  // callback answers true to accept a piece.
  auto n = dec.Feed(in, [&](std::string_view p) {
    d.body.append(p);
    return true;
  });
  d.ok = static_cast<bool>(n);
  if (n)
    d.used = *n;
  else
    d.error = n.error().message;
  d.done = dec.done();
  return d;
}

// Feeds like a socket would: the unused rest stays in front of the next read.
Decoded DecodeSplit(std::string_view in, size_t cut) {
  Decoded d;
  ChunkDecoder dec;
  std::string buf;
  size_t fed = 0;
  // Two reads: up to the cut, then up to the end. With cut 0 the first feed is empty, and with cut
  // at the full length the second adds no new bytes; the decoder must accept both.
  for (size_t upto : {cut, in.size()}) {
    buf.append(in.substr(fed, upto - fed));
    fed = upto;
    auto n = dec.Feed(buf, [&](std::string_view p) {
      d.body.append(p);
      return true;
    });
    if (!n) {
      d.error = n.error().message;
      return d;
    }
    // Drops just what the decoder took. The remainder is shown to it again with the next read, so
    // dropping more would lose bytes and dropping less would decode some twice.
    buf.erase(0, *n);
    d.used += *n;
    // Once the body is complete, further bytes belong to the next answer and must not be fed. They
    // still count as rest, which is worked out from the whole input.
    if (dec.done()) break;
  }
  d.ok = true;
  d.done = dec.done();
  return d;
}

TEST(ChunkDecoder, Table) {
  struct Case {
    std::string in;
    bool ok;
    bool done;
    std::string body;
    // For "hello world" followed by "HTTP/1.1" the input has 34 bytes, of which the two chunks and
    // the ending take 10 + 11 + 5 = 26, leaving 8.
    size_t rest;  // bytes left unused (the next answer on a kept-alive connection)
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", true, true, "hello", 0},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nHTTP/1.1", true, true, "hello world", 8},
      {"A;name=value\r\n0123456789\r\n0 ; x=\"y\"\r\n\r\n", true, true, "0123456789", 0},
      {"3 \r\nabc\r\n0\r\n\r\n", true, true, "abc", 0},
      {"000003\r\nabc\r\n0\r\n\r\n", true, true, "abc", 0},
      // Trailers end at the empty line; the next answer's bytes are left alone.
      {"3\r\nabc\r\n0\r\nX-Checksum: 1\r\n\r\n", true, true, "abc", 0},
      {"3\r\nabc\r\n0\r\nA: 1\r\nB: 2\r\n\r\nHTTP/1.1 200 OK\r\n", true, true, "abc", 17},
      {"3\r\nabc\r\n0\r\nA: 1\r\n", true, false, "abc", 0},
      {"3\r\nabc", true, false, "abc", 0},
      {"0x21\r\n", false, false, "", 0},
      {"5 5\r\nhello\r\n", false, false, "", 0},
      {"5x\r\nhello\r\n", false, false, "", 0},
      {"\r\n", false, false, "", 0},
      {";x\r\n", false, false, "", 0},
      {"-1\r\n", false, false, "", 0},
      {"ffffffffffffffff\r\nabc", false, false, "", 0},
      {"3\r\nabcX\r\n0\r\n\r\n", false, false, "abc", 0},
      {"3\r\nabc\r\r0\r\n\r\n", false, false, "abc", 0},
      {"0\r\nno colon\r\n\r\n", false, false, "", 0},
  };
  for (const auto& c : cases) {
    auto whole = DecodeWhole(c.in);
    EXPECT_EQ(whole.ok, c.ok) << c.in << "\n" << whole.error;
    if (c.ok) {
      EXPECT_EQ(whole.done, c.done) << c.in;
      EXPECT_EQ(whole.body, c.body) << c.in;
      // The rest is compared only for finished bodies; for an unfinished one the table makes no
      // statement about how much was taken.
      if (c.done) {
        EXPECT_EQ(c.in.size() - whole.used, c.rest) << c.in;
      }
    } else {
      // The malformed rows share one message, whether the size, the end of a chunk or a trailer is
      // at fault. Their body column is not compared.
      EXPECT_EQ(whole.error, "malformed chunked encoding") << c.in;
    }
    // Includes both ends, so an input of n bytes is tried with n + 1 cuts, among them those
    // between a CR and its LF and inside a size.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      auto split = DecodeSplit(c.in, cut);
      EXPECT_EQ(split.ok, c.ok) << c.in << " cut at " << cut;
      if (!c.ok) continue;
      EXPECT_EQ(split.done, c.done) << c.in << " cut at " << cut;
      EXPECT_EQ(split.body, c.body) << c.in << " cut at " << cut;
      if (c.done) {
        EXPECT_EQ(c.in.size() - split.used, c.rest) << c.in << " cut at " << cut;
      }
    }
  }
}

TEST(ChunkDecoder, LongLinesAndRefusedBodies) {
  ChunkDecoder dec;
  // The line is two bytes longer than kMaxLine and has no line end. The decoder has to refuse it
  // now instead of waiting for more input, or an endless extension would be buffered without
  // limit.
  std::string ext = "1;" + std::string(ChunkDecoder::kMaxLine, 'x');
  auto n = dec.Feed(ext, [](std::string_view) { return true; });
  EXPECT_FALSE(n);

  // A new decoder, because the first one has already failed.
  ChunkDecoder refused;
  // The input is well formed, so the error comes from the callback's false and has a message of
  // its own, different from the one for malformed chunks.
  n = refused.Feed("3\r\nabc\r\n0\r\n\r\n", [](std::string_view) { return false; });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "response body not accepted");
}

}  // namespace
}  // namespace kelvo::client::http
