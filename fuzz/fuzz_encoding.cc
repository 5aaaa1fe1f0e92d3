// Hex and Base64 decoding over arbitrary text, each against a plain reading of what it accepts. Decoded bytes
// must encode back to the text (letter case and the unused bits of the last Base64 character aside), output
// sizes follow from the input size, and arbitrary bytes survive encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/encoding.h"

namespace {

using namespace kelvo::crypto;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void CheckHex(std::string_view text) {
  auto out = HexDecode(text);
  size_t bad = 0;
  while (bad < text.size() && IsHex(text[bad])) ++bad;
  if (bad < text.size()) {
    if (out || out.error().message != "invalid byte at offset " + std::to_string(bad)) __builtin_trap();
  } else if (text.size() % 2) {
    if (out || out.error().message != "odd length hex string") __builtin_trap();
  } else {
    if (!out || out->size() != text.size() / 2) __builtin_trap();
    std::string lower(text);
    for (char& c : lower)
      if (c >= 'A' && c <= 'F') c += 'a' - 'A';
    if (HexEncode(*out) != lower) __builtin_trap();
  }
  std::string encoded = HexEncode(text);
  auto back = HexDecode(encoded);
  if (encoded.size() != 2 * text.size() || !back || *back != text) __builtin_trap();
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padded quanta of four; "=" only as the last one or two characters, after at least two data characters.
bool Base64Accepts(std::string_view s) {
  if (s.size() % 4) return false;
  size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < s.size() - pad; ++i)
    if (kAlphabet.find(s[i]) == std::string_view::npos) return false;
  return true;
}

void CheckBase64(std::string_view text) {
  auto out = Base64Decode(text);
  std::string s;
  for (char c : text)
    if (c != '\r' && c != '\n') s += c;
  if (out.has_value() != Base64Accepts(s)) __builtin_trap();
  if (!out) {
    // The offset names a byte of the text as given (never a line end), or its end.
    const std::string prefix = "illegal base64 data at input byte ";
    const std::string& m = out.error().message;
    if (m.rfind(prefix, 0) != 0) __builtin_trap();
    size_t at = std::stoul(m.substr(prefix.size()));
    if (at > text.size() || (at < text.size() && (text[at] == '\r' || text[at] == '\n'))) __builtin_trap();
  } else {
    size_t pad = s.size() - s.find_last_not_of('=') - 1;
    if (s.empty()) pad = 0;
    if (out->size() != s.size() / 4 * 3 - pad) __builtin_trap();
    // Re-encoding gives the text back, except for bits of the last data character that carry nothing.
    std::string again = Base64Encode(*out);
    if (again.size() != s.size()) __builtin_trap();
    for (size_t i = 0; i < s.size(); ++i) {
      if (again[i] == s[i]) continue;
      size_t last = s.size() - pad - 1;
      unsigned mask = pad == 2 ? 0x30 : 0x3C;
      if (pad == 0 || i != last || (kAlphabet.find(again[i]) & mask) != (kAlphabet.find(s[i]) & mask))
        __builtin_trap();
    }
  }
  std::string encoded = Base64Encode(text);
  auto back = Base64Decode(encoded);
  if (encoded.size() != (text.size() + 2) / 3 * 4 || !back || *back != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckHex(text);
  CheckBase64(text);
  return 0;
}
