// The configuration text syntax alone, over arbitrary bytes. Besides not crashing, a parse must agree with
// itself: the entries written back in a canonical form parse to the same entries, a byte-order mark and CRLF
// line ends change nothing, and a file name only prefixes the error position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/syntax.h"

namespace {

using kelvo::config::syntax::Entry;
using kelvo::config::syntax::Parse;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameText(const Entry& a, const Entry& b) {
  return a.header == b.header && a.section == b.section && a.subsection == b.subsection && a.name == b.name &&
         a.value == b.value;
}

bool SameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b, bool positions) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameText(a[i], b[i])) return false;
    if (positions && (a[i].pos.line != b[i].pos.line || a[i].pos.col != b[i].pos.col)) return false;
  }
  return true;
}

bool IsName(std::string_view s) {
  if (s.empty() || s[0] == '-' || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '[' || c == ']' || c == '"' ||
        c == '#' || c == ';' || c == '\0')
      return false;
  return true;
}

// Quoted, with every character that the quotes do not keep as it is escaped.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Canonical(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    if (e.header) {
      out += "[" + e.section;
      if (e.subsection) out += " " + Quoted(*e.subsection);
      out += "]\n";
    } else {
      out += e.name;
      if (e.value) out += " = " + Quoted(*e.value);
      out += "\n";
    }
  }
  return out;
}

std::string WithCrlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = Parse(text);

  auto named = Parse(text, "f.gcfg");
  Check(parsed.has_value() == named.has_value());
  if (!parsed) {
    Check(named.error().message == "f.gcfg:" + parsed.error().message);
  } else {
    Check(SameEntries(*parsed, *named, true));
  }

  if (!text.starts_with(kBom)) {
    auto with_bom = Parse(std::string(kBom) + std::string(text));
    Check(parsed.has_value() == with_bom.has_value());
    if (!parsed)
      Check(with_bom.error().message == parsed.error().message);
    else
      Check(SameEntries(*parsed, *with_bom, true));
  }

  if (text.find('\r') == std::string_view::npos) {
    auto crlf = Parse(WithCrlf(text));
    Check(parsed.has_value() == crlf.has_value());
    if (parsed) Check(SameEntries(*parsed, *crlf, true));
  }

  if (!parsed) return 0;
  const std::vector<Entry>& entries = *parsed;
  const Entry* header = nullptr;
  int line = 0, col = 0;
  for (const Entry& e : entries) {
    // In file order, every variable under the header above it.
    Check(e.pos.line > line || (e.pos.line == line && e.pos.col > col));
    line = e.pos.line;
    col = e.pos.col;
    Check(IsName(e.section));
    if (e.header) {
      Check(e.name.empty() && !e.value);
      Check(!e.subsection || !e.subsection->empty());
      header = &e;
    } else {
      Check(header != nullptr && IsName(e.name));
      Check(e.section == header->section && e.subsection == header->subsection);
      Check(!e.value || e.value->find('\r') == std::string::npos);
    }
  }

  auto again = Parse(Canonical(entries));
  Check(again.has_value());
  Check(SameEntries(entries, *again, false));
  return 0;
}
