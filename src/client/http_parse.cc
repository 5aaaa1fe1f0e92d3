/*
 * Turns the head of an HTTP/1.x response into a status and headers, decides from them where the
 * body ends, and steps through the framing lines of a chunked body. ParseResponseHead comes first,
 * and DecideFraming reads its result; for kChunked, ChunkDecoder::Line then handles the bytes
 * around the chunk data. Conflicting framing is refused, not guessed at, since a wrong end would
 * make the next response on a kept connection start at the wrong byte.
 */
#include "client/http_parse.h"

#include "util/json.h"
#include "util/strings.h"

namespace kelvo::client::http {
namespace {

std::string JsonQuote(std::string_view s) {
  return json::EncodeString(s);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A header name: RFC 9110 token characters.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated elements of every header called `name`, trimmed, empty ones left out.
std::vector<std::string_view> ListValues(const ResponseHead& head, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& h : head.headers) {
    if (!EqualFold(h.name, name)) continue;
    std::string_view v = h.value;
    while (true) {
      auto comma = v.find(',');
      auto item = TrimOws(v.substr(0, comma));
      if (!item.empty()) out.push_back(item);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return out;
}

// True for a header with an empty value too, where ListValues returns nothing; DecideFraming needs
// the difference to refuse an empty Content-Length.
bool HasHeader(const ResponseHead& head, std::string_view name) {
  for (const auto& h : head.headers)
    if (EqualFold(h.name, name)) return true;
  return false;
}

std::string Joined(const ResponseHead& head, std::string_view name) {
  std::string out;
  for (const auto& h : head.headers) {
    if (!EqualFold(h.name, name)) continue;
    if (!out.empty()) out += ", ";
    out += h.value;
  }
  return out;
}

}  // namespace

// `text` must stop before the blank line that ends the head, because an empty line has no name and
// is refused; a CRLF after the last header is fine.
Result<ResponseHead> ParseResponseHead(std::string_view text) {
  auto line_end = text.find("\r\n");
  std::string_view status_line = text.substr(0, line_end);
  // "HTTP/1.x NNN[ reason]": exactly three digits, then the end of the line or a space.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || !IsDigit(status_line[7]) ||
      status_line[8] != ' ')
    return Fail("malformed HTTP response " + JsonQuote(status_line.substr(0, 64)));
  std::string_view code = status_line.substr(9);
  code = code.substr(0, code.find(' '));
  // In "HTTP/1.1 200 OK" the code starts at 9 and ends at the space, giving "200". "2000" and
  // "099" are refused.
  if (code.size() != 3 || !IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]) || code[0] == '0')
    return Fail("malformed HTTP status code " + JsonQuote(code.substr(0, 64)));
  ResponseHead head;
  head.minor_version = status_line[7] - '0';
  head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  size_t pos = line_end == std::string_view::npos ? text.size() : line_end + 2;
  while (pos < text.size()) {
    size_t e = text.find("\r\n", pos);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = text.substr(pos, e - pos);
    pos = e + 2;
    auto colon = line.find(':');
    // Without a colon the name is empty and the line refused. A space is no token character, so
    // "Name : x" and a folded line starting with a space fail too.
    std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    bool ok = !name.empty();
    for (unsigned char c : name) ok = ok && IsTokenChar(c);
    // A bare CR or LF would be a line end to some readers and not to others; NUL ends strings.
    if (ok) ok = line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    if (!ok) return Fail("malformed MIME header line: " + std::string(line.substr(0, 64)));
    head.headers.push_back({std::string(name), std::string(TrimOws(line.substr(colon + 1)))});
  }
  return head;
}

Result<Framing> DecideFraming(const ResponseHead& head, bool head_request) {
  Framing f;
  auto connection = ListValues(head, "Connection");
  bool close = false, keep_alive = false;
  for (auto t : connection) {
    close = close || EqualFold(t, "close");
    keep_alive = keep_alive || EqualFold(t, "keep-alive");
  }
  // HTTP/1.1 keeps the connection unless told to close it, 1.0 closes unless told to keep it;
  // "close" wins when both are sent.
  f.keep_alive = !close && (head.minor_version >= 1 || keep_alive);
  // These answers end with their head, even if a HEAD answer announces a Content-Length; a reader
  // waiting for that body would hang.
  if (head_request || head.status < 200 || head.status == 204 || head.status == 304) return f;

  for (auto c : ListValues(head, "Content-Encoding"))
    if (!EqualFold(c, "identity"))
      return Fail("unsupported Content-Encoding " + JsonQuote(Joined(head, "Content-Encoding")));

  bool has_length = HasHeader(head, "Content-Length");
  if (HasHeader(head, "Transfer-Encoding")) {
    auto codings = ListValues(head, "Transfer-Encoding");
    if (codings.size() != 1 || !EqualFold(codings[0], "chunked"))
      return Fail("unsupported Transfer-Encoding " + JsonQuote(Joined(head, "Transfer-Encoding")));
    // Two readers could take different ends for such a body, so neither header is preferred.
    if (has_length) return Fail("malformed HTTP response: both Transfer-Encoding and Content-Length");
    f.kind = Framing::kChunked;
    return f;
  }
  if (has_length) {
    auto values = ListValues(head, "Content-Length");
    std::string all = Joined(head, "Content-Length");
    if (values.empty()) return Fail("malformed Content-Length " + JsonQuote(all));
    // Repeated values must agree: "5, 5" is 5 and "5, 6" fails. A sign or a value past 64 bits,
    // such as 18446744073709551616, fails as well.
    for (size_t k = 0; k < values.size(); ++k) {
      uint64_t n = 0;
      for (char ch : values[k]) {
        if (!IsDigit(ch) || __builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, ch - '0', &n))
          return Fail("malformed Content-Length " + JsonQuote(all));
      }
      if (k > 0 && n != f.length) return Fail("conflicting Content-Length " + JsonQuote(all));
      f.length = n;
    }
    f.kind = Framing::kLength;
    return f;
  }
  // With no length given, the end of the connection ends the body, so it cannot carry another
  // request.
  f.kind = Framing::kUntilClose;
  f.keep_alive = false;
  return f;
}

// Consumes one framing line at the front of `in` and returns its length with the CRLF, or 0 when
// more bytes are needed. `in` must not be empty in kDataEnd, as in[0] is read at once.
Result<size_t> ChunkDecoder::Line(std::string_view in) {
  if (state_ == kDataEnd) {
    if (in[0] != '\r' || (in.size() > 1 && in[1] != '\n')) return Fail("malformed chunked encoding");
    if (in.size() < 2) return 0;
    state_ = kSize;
    return 2;
  }
  auto end = in.find("\r\n");
  if (end == std::string_view::npos) {
    if (in.size() > kMaxLine) return Fail("malformed chunked encoding");
    return 0;
  }
  std::string_view line = in.substr(0, end);
  if (state_ == kTrailer) {
    // Summed over the trailer lines, so many short ones reach the limit too.
    trailer_bytes_ += end + 2;
    if (trailer_bytes_ > kMaxTrailers) return Fail("malformed chunked encoding");
    if (line.empty()) {
      state_ = kDone;
    } else if (auto colon = line.find(':'); colon == 0 || colon == std::string_view::npos) {
      return Fail("malformed chunked encoding");
    }
    return end + 2;
  }
  // chunk-size [ BWS ";" extensions ]: anything else after the digits is not a size we can trust.
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    int v = HexValue(line[i]);
    if (v < 0) break;
    // Checked before multiplying: the largest size let through, 0x07ffffffffffffff, times 16 plus
    // 15 is exactly INT64_MAX. "1a" gives 1, then 1 * 16 + 10 = 26.
    if (size > (INT64_MAX >> 4)) return Fail("malformed chunked encoding");
    size = size * 16 + static_cast<uint64_t>(v);
  }
  std::string_view after = TrimOws(line.substr(i));
  if (i == 0 || (!after.empty() && after[0] != ';')) return Fail("malformed chunked encoding");
  // A zero size is the last chunk: after it come optional trailer lines and the empty line that
  // ends the body.
  if (size == 0) {
    state_ = kTrailer;
  } else {
    left_ = size;
    state_ = kData;
  }
  return end + 2;
}

}  // namespace kelvo::client::http
