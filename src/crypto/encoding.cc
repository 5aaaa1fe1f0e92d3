/*
 * Converts bytes to hex and Base64 text and back, and overwrites buffers that held secrets. The
 * decoders stop at the first bad character and wipe what they have decoded so far before returning
 * the error. They reserve enough room beforehand, so appending does not reallocate and leave an
 * unwiped copy behind.
 */
#include "crypto/encoding.h"

#include "platform/system.h"
#include "util/strings.h"

namespace kelvo::crypto {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names the offset only: the text is key material, so not even one bad character is repeated.
std::string InvalidHexByte(size_t at) {
  return Sprintf("invalid byte at offset %zu", at);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xAF could give a negative index.
    // Here it yields 10 and 15, "af".
    auto u = static_cast<unsigned char>(b);
    out += kDigits[u >> 4];
    out += kDigits[u & 0xF];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      Wipe(out);
      return Fail(InvalidHexByte(hi < 0 ? i : i + 1));
    }
    out += static_cast<char>((hi << 4) | lo);
  }
  // One character is left over. A bad digit is reported ahead of the odd length: "abz" fails at
  // offset 2, "abc" as odd length.
  if (i < text.size()) {
    Wipe(out);
    if (HexValue(text[i]) < 0) return Fail(InvalidHexByte(i));
    return Fail("odd length hex string");
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bytes count as zero: "M" (0x4D) becomes 0x4D0000, whose top sextets 19 and
    // 16 give "TQ==".
    uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;  // sextets of the current quantum
  int pad = 0;   // fill characters of the last quantum
  auto fail = [&](size_t at) -> Result<std::string> {
    Wipe(out);
    return Fail(Sprintf("illegal base64 data at input byte %zu", at));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Fill may only complete a quantum of two or three sextets.
      if (have < 2 || have + pad >= 4) return fail(i);
      ++pad;
      continue;
    }
    int v = B64Value(c);
    // After a fill character only more fill or line breaks may follow, so joined texts such as
    // "TQ==TQ==" are refused.
    if (v < 0 || pad > 0) return fail(i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  // A partial quantum needs its full fill: "TQ" and "TQ=" both fail here, with the text's length
  // as offset.
  if (have != 0 && have + pad != 4) return fail(text.size());
  // Two sextets carry 12 bits, the low 4 being filler: "TQ==" leaves 1232, and 1232 >> 4 is 77,
  // "M". Three carry 18 bits, the low 2 being filler.
  if (have == 2) {
    out += static_cast<char>(acc >> 4);
  } else if (have == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return out;
}

void WipeBytes(void* p, size_t n) {
  platform::WipeMemory(p, n);
}

void Wipe(std::string& s) {
  if (!s.empty()) WipeBytes(s.data(), s.size());
  s.clear();
}

}  // namespace kelvo::crypto
