#pragma once
// Small UTF-8 helpers shared by the configuration reader and the value quoting.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::config::unicode {

inline constexpr char32_t kInvalid = 0xFFFD;

// Decodes the code point at s[pos]. Returns its length in bytes and sets *r; an invalid or truncated
// sequence (overlong forms and surrogates included) gives length 1 and kInvalid.
size_t Decode(std::string_view s, size_t pos, char32_t* r);
void Append(std::string& out, char32_t r);

bool IsLetter(char32_t r);
bool IsDigit(char32_t r);
bool IsPrint(char32_t r);

}  // namespace kelvo::config::unicode
