#pragma once
// JSON text in the server's own forms.
//
// Encode writes members in the order they were inserted (ordered_json), indents by `indent` spaces per level
// (0: compact), escapes "<", ">", "&", U+2028 and U+2029 as \uXXXX, replaces invalid UTF-8 by U+FFFD and
// writes floating-point numbers in the shortest form that reads back exactly (exponent form below 1e-6 and
// from 1e21).
//
// Decoding helpers match object keys without regard to letter case (an exact match wins) and never throw.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelvo::json {

using Value = nlohmann::ordered_json;

// Containers in containers, at most, in any JSON the tool reads: far beyond any real answer, and a body of
// brackets from a hostile server is refused at once instead of becoming a document many times its size.
inline constexpr int kMaxDepth = 512;

std::string Encode(const Value& v, int indent = 2);
// Appends v encoded as if nested `depth` levels deep in an indented document (for writing long lists
// piecewise).
void AppendEncoded(std::string& out, const Value& v, int indent, int depth);
std::string EncodeString(std::string_view s);             // a quoted, escaped JSON string
void AppendString(std::string& out, std::string_view s);  // the same, appended to `out`
std::string FormatFloat(double d);                        // the number form Encode uses for doubles

// Parses text; nullopt-like: returns a discarded value on syntax errors and on nesting deeper than kMaxDepth,
// and fills *err when given.
nlohmann::json Parse(std::string_view text, std::string* err = nullptr);

// Case-insensitive member look-up; nullptr when absent or when `obj` is not an object.
const nlohmann::json* Find(const nlohmann::json& obj, std::string_view key);

// Lenient field readers: when the member is present with the right type they set `out` and return true.
// A member of the wrong type leaves `out` unchanged and returns false.
bool Get(const nlohmann::json& obj, std::string_view key, std::string& out);
bool Get(const nlohmann::json& obj, std::string_view key, bool& out);
bool Get(const nlohmann::json& obj, std::string_view key, int64_t& out);
bool Get(const nlohmann::json& obj, std::string_view key, uint64_t& out);
bool Get(const nlohmann::json& obj, std::string_view key, double& out);

}  // namespace kelvo::json
