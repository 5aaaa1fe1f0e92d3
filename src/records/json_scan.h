#pragma once
// A fast event reader over JSON text, for large lists decoded straight into records.
//
// Calls on the handler: Null(), Bool(b), Number(const nlohmann::json&) (an integer when it fits 64 bits,
// otherwise a double, infinite when out of range), String(std::string_view), Key(std::string_view) (both
// valid only during the call), StartObject(), EndObject(), StartArray(), EndArray(). A handler may also have
// `bool SkipValue()`, asked after each Key: true passes over that member's value unheard (still checked).
// Invalid UTF-8 and lone surrogate escapes in strings become U+FFFD, as
// the server's own decoder reads them. Returns an error naming the byte offset when the text is not one JSON
// value.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::records::scan {

inline constexpr int kMaxDepth = json::kMaxDepth;

inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The error for text that is not JSON, at byte `at` of the whole text.
inline std::string ErrorAt(size_t at, const char* what) {
  return Sprintf("invalid JSON at byte %zu: %s", at, what);
}

template <class H>
class Reader {
 public:
  // `base`: the offset of `text` in the whole text, for error messages.
  Reader(std::string_view text, H& h, size_t base = 0)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        begin_(p_),
        end_(p_ + text.size()),
        base_(base),
        h_(h) {}

  Result<void> Run() {
    Space();
    if (!Value(0)) return Fail(error_);
    Space();
    if (p_ != end_) return Error("unexpected text after the JSON value");
    return {};
  }

  // One value at nesting `depth`, or one member name, from the start of the text; then used() is its length
  // and error() says why it failed.
  bool ReadValue(int depth) { return Value(depth); }
  bool ReadKey() {
    std::string_view k;
    if (!Str(k)) return false;
    h_.Key(k);
    return true;
  }
  size_t used() const { return static_cast<size_t>(p_ - begin_); }
  const std::string& error() const { return error_; }

 private:
  Result<void> Error(const char* what) {
    Bad(what);
    return Fail(error_);
  }
  bool Bad(const char* what) {
    error_ = ErrorAt(base_ + used(), what);
    return false;
  }

  void Space() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return Bad("invalid literal");
    p_ += word.size();
    return true;
  }

  // kEmit false: the value is checked exactly as it would be read, but the handler hears nothing of it.
  template <bool kEmit = true>
  bool Value(int depth) {
    if (p_ == end_) return Bad("unexpected end of text");
    switch (*p_) {
      case '{':
        return Object<kEmit>(depth);
      case '[':
        return Array<kEmit>(depth);
      case '"': {
        std::string_view s;
        if (!Str(s)) return false;
        if constexpr (kEmit) h_.String(s);
        return true;
      }
      case 'n':
        if (!Literal("null")) return false;
        if constexpr (kEmit) h_.Null();
        return true;
      case 't':
        if (!Literal("true")) return false;
        if constexpr (kEmit) h_.Bool(true);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        if constexpr (kEmit) h_.Bool(false);
        return true;
      default:
        return Number<kEmit>();
    }
  }

  template <bool kEmit>
  bool Object(int depth) {
    if (depth >= kMaxDepth) return Bad("nesting too deep");
    ++p_;
    if constexpr (kEmit) h_.StartObject();
    Space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      if constexpr (kEmit) h_.EndObject();
      return true;
    }
    while (true) {
      Space();
      if (p_ == end_ || *p_ != '"') return Bad("expected a member name");
      std::string_view k;
      if (!Str(k)) return false;
      bool wanted = kEmit;
      if constexpr (kEmit) {
        h_.Key(k);
        if constexpr (requires { h_.SkipValue(); }) wanted = !h_.SkipValue();
      }
      Space();
      if (p_ == end_ || *p_ != ':') return Bad("expected ':'");
      ++p_;
      Space();
      if (!(wanted ? Value<true>(depth + 1) : Value<false>(depth + 1))) return false;
      Space();
      if (p_ == end_) return Bad("unexpected end of text");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        if constexpr (kEmit) h_.EndObject();
        return true;
      }
      return Bad("expected ',' or '}'");
    }
  }

  template <bool kEmit>
  bool Array(int depth) {
    if (depth >= kMaxDepth) return Bad("nesting too deep");
    ++p_;
    if constexpr (kEmit) h_.StartArray();
    Space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      if constexpr (kEmit) h_.EndArray();
      return true;
    }
    while (true) {
      Space();
      if (!Value<kEmit>(depth + 1)) return false;
      Space();
      if (p_ == end_) return Bad("unexpected end of text");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        if constexpr (kEmit) h_.EndArray();
        return true;
      }
      return Bad("expected ',' or ']'");
    }
  }

  template <bool kEmit>
  bool Number() {
    const unsigned char* start = p_;
    auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (p_ != end_ && *p_ == '-') ++p_;
    if (!digit()) return Bad("invalid value");
    if (*p_ == '0')
      ++p_;
    else
      while (digit()) ++p_;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!digit()) return Bad("invalid number");
      while (digit()) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return Bad("invalid number");
      while (digit()) ++p_;
    }
    if constexpr (!kEmit) return true;
    const char* a = reinterpret_cast<const char*>(start);
    const char* b = reinterpret_cast<const char*>(p_);
    if (integer) {
      if (*a == '-') {
        int64_t v;
        if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b)
          return h_.Number(nlohmann::json(v)), true;
      } else {
        uint64_t v;
        if (auto r = std::from_chars(a, b, v); r.ec == std::errc() && r.ptr == b)
          return h_.Number(nlohmann::json(v)), true;
      }
    }
    std::string text(a, b);
    // Out of range gives an infinity: well-formed text, but no integer or text member accepts it.
    h_.Number(nlohmann::json(std::strtod(text.c_str(), nullptr)));
    return true;
  }

  int Hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned c = p_[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  // The bytes among the eight at p that end a plain run (a quote, a backslash, a control character or a
  // byte of a multi-byte sequence), as the high bit of each; exact up to the first one, which is all that is
  // used. Eight at a time, as most text in a list is plain.
  static uint64_t Special8(const unsigned char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    uint64_t zero_quote = (quote - kOnes) & ~quote, zero_backslash = (backslash - kOnes) & ~backslash;
    uint64_t control = (x - kOnes * 0x20) & ~x;
    return (zero_quote | zero_backslash | control | x) & kHigh;
  }

  // Moves p_ to the first byte that ends a plain run, or to the end.
  void SkipPlain() {
    while (end_ - p_ >= 8) {
      uint64_t m = Special8(p_);
      if (m) {
        if constexpr (std::endian::native == std::endian::little) {
          p_ += std::countr_zero(m) / 8;
          return;
        }
        break;
      }
      p_ += 8;
    }
    while (p_ != end_ && *p_ != '"' && *p_ != '\\' && *p_ >= 0x20 && *p_ < 0x80) ++p_;
  }

  // Reads a string. `out` views the text itself when the string is plain ASCII without escapes (most are),
  // otherwise the decoded copy in scratch_; either way only until the next string.
  bool Str(std::string_view& out) {
    ++p_;  // opening quote
    const unsigned char* start = p_;
    SkipPlain();
    if (p_ != end_ && *p_ == '"') {
      out = std::string_view(reinterpret_cast<const char*>(start), p_ - start);
      ++p_;
      return true;
    }
    scratch_.assign(reinterpret_cast<const char*>(start), p_ - start);
    if (!Decode(scratch_)) return false;
    out = scratch_;
    return true;
  }

  // The rest of a string after its plain start, decoded onto `out`.
  bool Decode(std::string& out) {
    while (true) {
      const unsigned char* run = p_;
      SkipPlain();
      out.append(reinterpret_cast<const char*>(run), p_ - run);
      if (p_ == end_) return Bad("unterminated string");
      unsigned c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return Bad("control character in string");
      if (c >= 0x80) {
        char32_t cp;
        size_t n = utf8::DecodeValid(p_, end_, &cp);
        if (n == 0) {
          out += "\xEF\xBF\xBD";
          ++p_;
        } else {
          out.append(reinterpret_cast<const char*>(p_), n);
          p_ += n;
        }
        continue;
      }
      ++p_;  // backslash
      if (p_ == end_) return Bad("unterminated string");
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int u = Hex4();
          if (u < 0) return Bad("invalid \\u escape");
          char32_t cp = static_cast<char32_t>(u);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low one right after it; alone it stands for U+FFFD.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const unsigned char* save = p_;
              p_ += 2;
              int lo = Hex4();
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
              } else {
                p_ = save;
                cp = utf8::kReplacement;
              }
            } else {
              cp = utf8::kReplacement;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = utf8::kReplacement;
          }
          utf8::Append(out, cp);
          break;
        }
        default:
          --p_;
          return Bad("invalid escape");
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* begin_;
  const unsigned char* end_;
  size_t base_;
  H& h_;
  std::string error_;
  std::string scratch_;
};

template <class H>
Result<void> Read(std::string_view text, H& handler) {
  Reader<H> r(text, handler);
  return r.Run();
}

}  // namespace kelvo::records::scan

namespace kelvo::records::scan {

// Builds a document with the reader above (invalid UTF-8 replaced, not refused). Object members keep the
// last of duplicate keys.
class DomBuilder {
 public:
  void Null() { Put(nlohmann::json(nullptr)); }
  void Bool(bool b) { Put(nlohmann::json(b)); }
  void Number(const nlohmann::json& v) { Put(v); }
  void String(std::string_view s) { Put(nlohmann::json(std::string(s))); }
  void Key(std::string_view k) { keys_.emplace_back(k); }
  void StartObject() { Open(nlohmann::json::object()); }
  void StartArray() { Open(nlohmann::json::array()); }
  void EndObject() { stack_.pop_back(); }
  void EndArray() { stack_.pop_back(); }
  nlohmann::json root;

 private:
  nlohmann::json* Put(nlohmann::json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    nlohmann::json& slot = top[keys_.back()];
    keys_.pop_back();
    slot = std::move(v);
    return &slot;
  }
  void Open(nlohmann::json v) { stack_.push_back(Put(std::move(v))); }

  std::vector<nlohmann::json*> stack_;
  std::vector<std::string> keys_;
};

// The document, or a discarded value when the text is not JSON.
inline nlohmann::json Parse(std::string_view text) {
  DomBuilder b;
  if (!Read(text, b)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(b.root);
}

}  // namespace kelvo::records::scan
