// The answer head parser, the framing decision and the chunk decoder over arbitrary bytes. The first byte
// picks HEAD or not and where the body is cut in two; the rest is what a server sends. A chunked body decoded
// in one piece and in two must give the same bytes and the same outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/http_parse.h"

namespace {

using kelvo::client::http::ChunkDecoder;

struct Outcome {
  bool ok = true;
  bool done = false;
  std::string body;
  size_t used = 0;
};

Outcome Decode(std::string_view in, size_t cut) {
  Outcome o;
  ChunkDecoder dec;
  std::string buf;
  size_t fed = 0;
  for (size_t upto : {cut, in.size()}) {
    buf.append(in.substr(fed, upto - fed));
    fed = upto;
    auto n = dec.Feed(buf, [&](std::string_view p) {
      if (p.empty()) __builtin_trap();  // the sink never sees empty pieces
      o.body.append(p);
      return true;
    });
    if (!n) {
      o.ok = false;
      return o;
    }
    if (*n > buf.size()) __builtin_trap();
    buf.erase(0, *n);
    o.used += *n;
    if (dec.done()) break;
  }
  o.done = dec.done();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::client::http;
  if (size == 0) return 0;
  const bool head_request = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto head_end = text.find("\r\n\r\n");
  std::string_view body = text;
  if (head_end != std::string_view::npos) {
    body = text.substr(head_end + 4);
    auto head = ParseResponseHead(text.substr(0, head_end));
    if (head) {
      if (head->status < 100 || head->status > 999) __builtin_trap();
      auto f = DecideFraming(*head, head_request);
      if (f && f->kind == Framing::kUntilClose && f->keep_alive) __builtin_trap();
      if (f && f->kind != Framing::kChunked) return 0;
    }
  }
  size_t cut = body.empty() ? 0 : (data[0] >> 1) % (body.size() + 1);
  Outcome whole = Decode(body, body.size());
  Outcome split = Decode(body, cut);
  if (whole.ok != split.ok) __builtin_trap();
  if (!whole.ok) return 0;
  if (whole.done != split.done || whole.body != split.body) __builtin_trap();
  if (whole.done && whole.used != split.used) __builtin_trap();
  if (whole.body.size() > body.size()) __builtin_trap();
  return 0;
}
