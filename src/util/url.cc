/*
 * Percent-encodes text for queries and path segments, and strips credentials from a URL for
 * display. Both public escapers share one byte loop and differ only in how they write a space;
 * EncodeQuery sorts its pairs and escapes each side on its own, so "&" and "=" in the data cannot
 * be taken for separators.
 */
#include "util/url.h"

#include <algorithm>

namespace kelvo {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string Escape(std::string_view s, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: a negative char would make c >> 4 an index before kHex.
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (query && c == ' ') {
      // A literal "+" is not unreserved and becomes "%2B", so it stays distinct from a space.
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  return Escape(s, true);
}
std::string PathEscape(std::string_view s) {
  return Escape(s, false);
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

std::string WithoutUserInfo(std::string_view url) {
  // The authority follows "scheme://" (or starts the text when there is no scheme) and ends at the path,
  // query or fragment; an "@" after that is data. A password may hold "@" unescaped, so the last one ends it.
  size_t start = 0;
  if (auto sep = url.find("://"); sep != std::string_view::npos && sep > 0) {
    auto scheme = url.substr(0, sep);
    auto alpha = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    bool valid = alpha(scheme[0]);
    for (unsigned char c : scheme)
      valid = valid && (alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    if (valid) start = sep + 3;
  }
  if (start == 0 && url.starts_with("//")) start = 2;
  auto end = url.find_first_of("/?#", start);
  auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

}  // namespace kelvo
