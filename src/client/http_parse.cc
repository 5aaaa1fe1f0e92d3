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

Result<ResponseHead> ParseResponseHead(std::string_view text) {
  auto line_end = text.find("\r\n");
  std::string_view status_line = text.substr(0, line_end);
  // "HTTP/1.x NNN[ reason]": exactly three digits, then the end of the line or a space.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || !IsDigit(status_line[7]) ||
      status_line[8] != ' ')
    return Fail("malformed HTTP response " + JsonQuote(status_line.substr(0, 64)));
  std::string_view code = status_line.substr(9, 3);
  if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]))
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
    std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos) return Fail("malformed MIME header line: " + std::string(line.substr(0, 64)));
    head.headers.push_back({std::string(TrimOws(name)), std::string(TrimOws(line.substr(colon + 1)))});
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
  f.keep_alive = !close && (head.minor_version >= 1 || keep_alive);
  if (head_request || head.status < 200 || head.status == 204 || head.status == 304) return f;

  if (ToLower(Joined(head, "Transfer-Encoding")).find("chunked") != std::string::npos) {
    f.kind = Framing::kChunked;
    return f;
  }
  if (HasHeader(head, "Content-Length")) {
    std::string cl;
    for (const auto& h : head.headers)
      if (EqualFold(h.name, "Content-Length")) {
        cl = h.value;
        break;
      }
    for (char ch : cl) {
      if (!IsDigit(ch) || f.length > (UINT64_MAX / 10)) return Fail("malformed Content-Length " + JsonQuote(cl));
      f.length = f.length * 10 + static_cast<uint64_t>(ch - '0');
    }
    f.kind = Framing::kLength;
    return f;
  }
  f.kind = Framing::kUntilClose;
  f.keep_alive = false;
  return f;
}

Result<size_t> ChunkDecoder::Line(std::string_view in) {
  if (state_ == kDataEnd) {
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
    if (size > (INT64_MAX >> 4)) return Fail("malformed chunked encoding");
    size = size * 16 + static_cast<uint64_t>(v);
  }
  if (i == 0) return Fail("malformed chunked encoding");
  if (size == 0) {
    state_ = kTrailer;
  } else {
    left_ = size;
    state_ = kData;
  }
  return end + 2;
}

}  // namespace kelvo::client::http
