// The own JSON event reader against nlohmann-json over arbitrary bytes. Where both accept a document they
// must give the same value; on valid UTF-8 without surrogate escapes (which the reader replaces and nlohmann
// refuses), without NUL bytes and within the reader's nesting limit, they must also agree on what is JSON at
// all. The reader's strings are always valid UTF-8. The tool's nlohmann-json parse (json::Parse) gives the
// library's own document up to the nesting limit and refuses anything deeper.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "records/json_scan.h"
#include "util/json.h"
#include "util/utf8.h"

namespace {

bool AllStringsValid(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      return kelvo::utf8::IsValid(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      for (const auto& v : j)
        if (!AllStringsValid(v)) return false;
      return true;
    case nlohmann::json::value_t::object:
      for (auto it = j.begin(); it != j.end(); ++it)
        if (!kelvo::utf8::IsValid(it.key()) || !AllStringsValid(it.value())) return false;
      return true;
    default:
      return true;
  }
}

bool HasInfinity(const nlohmann::json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>());
  if (j.is_structured())
    for (const auto& v : j)
      if (HasInfinity(v)) return true;
  return false;
}

// A \u escape of a surrogate code point, paired or not.
bool HasSurrogateEscape(std::string_view s) {
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] | 0x20) == 'd' && s[i + 3] >= '8') return true;
  return false;
}

struct DepthOnly : nlohmann::json_sax<nlohmann::json> {
  int depth = 0, max_depth = 0;
  bool Open() {
    max_depth = std::max(max_depth, ++depth);
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = kelvo::records::scan::Parse(text);
  if (!ours.is_discarded() && !AllStringsValid(ours)) __builtin_trap();
  auto theirs = nlohmann::json::parse(text, nullptr, false);
  {
    std::string err;
    auto bounded = kelvo::json::Parse(text, &err);
    DepthOnly depth;
    if (!theirs.is_discarded()) nlohmann::json::sax_parse(text, &depth);
    bool within = depth.max_depth <= kelvo::json::kMaxDepth;
    if (bounded.is_discarded() != (theirs.is_discarded() || !within)) __builtin_trap();
    if (!bounded.is_discarded() && bounded != theirs) __builtin_trap();
    if (bounded.is_discarded() && err.empty()) __builtin_trap();
  }
  if (!ours.is_discarded() && !theirs.is_discarded()) {
    if (ours != theirs) __builtin_trap();
    return 0;
  }
  // Out-of-range numbers: infinite for the reader, an error for nlohmann. nlohmann takes a NUL byte for the
  // end of the text.
  if (!kelvo::utf8::IsValid(text) || HasSurrogateEscape(text) || HasInfinity(ours) ||
      text.find('\0') != std::string_view::npos)
    return 0;
  DepthOnly depth;
  if (!theirs.is_discarded()) {
    nlohmann::json::sax_parse(text, &depth);
    if (depth.max_depth > kelvo::json::kMaxDepth) return 0;
  }
  if (ours.is_discarded() != theirs.is_discarded()) __builtin_trap();
  return 0;
}
