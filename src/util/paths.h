#pragma once
#include <string>
#include <string_view>

namespace kelvo {

// Lexical cleaning with "/" separators: repeated slashes merge, "." elements go, ".." removes the element
// before it (dropped at the root, kept at the start of a relative path), no trailing slash but for the root,
// and an empty result becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace kelvo
