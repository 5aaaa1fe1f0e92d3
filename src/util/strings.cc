/*
 * Formats, folds, quotes, joins, splits and trims text. The case functions change ASCII letters
 * only and leave other UTF-8 bytes as they are. Quote is the one that decodes: it takes one code
 * point at a time and uses Sprintf, and through it VSprintf, for the longer escapes.
 */
#include "util/strings.h"

#include <cstdio>

#include "util/utf8.h"

namespace kelvo {

std::string VSprintf(const char* fmt, va_list ap) {
  va_list copy;
  // Measuring uses up an argument list, so the first pass runs on a copy and leaves ap for the
  // second.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A formatting error, like an empty result, comes back as an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is the string's own terminator, over which vsnprintf writes the same NUL.
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

std::string Sprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VSprintf(fmt, ap);
  va_end(ap);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so unequal sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex_byte = [](std::string& out, unsigned b) {
    out += "\\x";
    out += kHex[(b >> 4) & 15];
    out += kHex[b & 15];
  };
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = utf8::Decode(s, i, &r);
    // A real U+FFFD takes three bytes in UTF-8, so a length of one marks a byte that did not
    // decode.
    if (r == utf8::kReplacement && n == 1) {
      hex_byte(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    i += n;
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (utf8::IsPrint(r)) {
      utf8::Append(out, r);
    } else if (r < 0x80) {
      hex_byte(out, static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += Sprintf("\\u%04x", static_cast<unsigned>(r));
    } else {
      out += Sprintf("\\U%08x", static_cast<unsigned>(r));
    }
  }
  return out + "\"";
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      // There is always one more piece than there are separators: "a,,b" split at commas gives
      // "a", "" and "b", and an empty text gives one empty piece.
      out.emplace_back(s.substr(i));
      return out;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
}

// The result points into the caller's characters and must not outlive them.
std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace kelvo
