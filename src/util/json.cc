/*
 * Writes JSON values as text and reads JSON text back into values. Going out, Encode and
 * AppendEncoded share AppendValue, which walks the value recursively and appends to one string,
 * using AppendString for strings and keys and FormatFloat for doubles. Coming in, Parse drives the
 * library's parser through BoundedDom, which counts nesting, and turns the library's exceptions
 * into a discarded value plus a message. The Get overloads look members up with Find and report
 * false both for a missing member and for one of the wrong type.
 */
#include "util/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Four hex digits hold code points up to 0xFFFF only; the callers pass ASCII, U+FFFD, U+2028 or
// U+2029, so no surrogate pair is needed.
void AppendU(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

// Printable ASCII that is written as it is.
constexpr auto kPlain = [] {
  // Entries from 0x80 up stay false, which sends those bytes to the UTF-8 decoder in AppendString.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    if (i > run) {
      out.append(s.data() + run, i - run);
      // Going round again checks for the end of the text before s[i] is read.
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          AppendU(out, c);
      }
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = utf8::DecodeValid(s, i, &cp);
    if (n == 0) {
      AppendU(out, 0xFFFD);
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      AppendU(out, cp);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

namespace {

template <class T>
void AppendInt(std::string& out, T v) {
  // The longest 64-bit numbers take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

// The value starts wherever `out` ends; depth only sets the indentation of the lines begun here,
// depth + 1 for members and depth for the closing bracket. With indent 2 and depth 0, [1] becomes
// "[", a line with two spaces and 1, then "]" on its own line.
void AppendValue(std::string& out, const Value& v, int indent, int depth) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      AppendInt(out, v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      AppendInt(out, v.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += FormatFloat(v.get<double>());
      break;
    case nlohmann::json::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
    case nlohmann::json::value_t::array: {
      // An empty array skips the line breaks, so it stays [] in indented output too.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent) Newline(out, indent, depth + 1);
        AppendValue(out, e, indent, depth + 1);
      }
      if (indent) Newline(out, indent, depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) Newline(out, indent, depth + 1);
        AppendString(out, it.key());
        out += indent ? ": " : ":";
        AppendValue(out, it.value(), indent, depth + 1);
      }
      if (indent) Newline(out, indent, depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string FormatFloat(double d) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(d)) return "null";
  double a = std::fabs(d);
  // Zero is tested apart because it is below 1e-6 and would otherwise take the exponent form.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r =
      std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Two-digit negative exponents lose their leading zero: 1e-07 is written 1e-7.
  size_t n = s.size();
  // For 1e-07, n is 5 and s[n - 2] is the zero to drop; 1e-10 has a 1 there and 1e-300 has no e at
  // n - 4, so both stay as they are.
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

std::string Encode(const Value& v, int indent) {
  std::string out;
  AppendValue(out, v, indent, 0);
  return out;
}

void AppendEncoded(std::string& out, const Value& v, int indent, int depth) {
  AppendValue(out, v, indent, depth);
}

std::string EncodeString(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

namespace {

// nlohmann's own document builder, stopped past kMaxDepth: the library's parser has no limit of its own.
class BoundedDom {
 public:
  using Json = nlohmann::json;
  // dom_ builds straight into root, so root must outlive this object.
  explicit BoundedDom(Json& root) : dom_(root) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Deeper() && dom_.start_object(n); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) { return Deeper() && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }
  template <class E>
  bool parse_error(std::size_t at, const std::string& last, const E& e) {
    return dom_.parse_error(at, last, e);  // throws e
  }

 private:
  // Both start handlers call this before the library creates the container, and a false result
  // makes sax_parse stop. The 512th level passes, the 513th does not.
  bool Deeper() { return ++depth_ <= kMaxDepth; }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

}  // namespace

nlohmann::json Parse(std::string_view text, std::string* err) {
  try {
    nlohmann::json root;
    BoundedDom dom(root);
    if (nlohmann::json::sax_parse(text, &dom)) return root;
    // Only the depth stops the parse without an exception.
    if (err) *err = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return nlohmann::json(nlohmann::json::value_t::discarded);
  } catch (const nlohmann::json::exception& e) {
    if (err) {
      std::string m = e.what();
      // Drop the library's "[json.exception.parse_error.101] " tag.
      if (!m.empty() && m[0] == '[') {
        auto close = m.find("] ");
        if (close != std::string::npos) m.erase(0, close + 2);
      }
      *err = m;
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}

// Keys are compared one by one only when the exact look-up misses. nlohmann::json keeps its keys
// sorted, so with "ID" and "Id" present, asking for "id" finds "ID". The pointer refers into obj
// and is good only while that member exists.
const nlohmann::json* Find(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (EqualFold(i.key(), key)) return &i.value();
  return nullptr;
}

bool Get(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const auto* v = Find(obj, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool Get(const nlohmann::json& obj, std::string_view key, bool& out) {
  const auto* v = Find(obj, key);
  if (!v || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool Get(const nlohmann::json& obj, std::string_view key, int64_t& out) {
  const auto* v = Find(obj, key);
  if (!v) return false;
  // is_number_integer is true for unsigned numbers as well, so values above INT64_MAX need their
  // own test: 9223372036854775808 is refused rather than turned negative. A float such as 1.0
  // fails the first test.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)) {
    out = v->get<int64_t>();
    return true;
  }
  return false;
}

bool Get(const nlohmann::json& obj, std::string_view key, uint64_t& out) {
  const auto* v = Find(obj, key);
  if (!v) return false;
  // A number stored as signed passes when it is zero or more; -1 gives false.
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
    out = v->get<uint64_t>();
    return true;
  }
  return false;
}

// Integers are accepted as well; beyond 2^53 they may be rounded.
bool Get(const nlohmann::json& obj, std::string_view key, double& out) {
  const auto* v = Find(obj, key);
  if (!v || !v->is_number()) return false;
  out = v->get<double>();
  return true;
}

}  // namespace kelvo::json
