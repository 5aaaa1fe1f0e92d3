#pragma once
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvo {

// The whole of a regular file. Opening never blocks: a named pipe or a device is refused, not waited on.
// Errors read "open <path>: ...", "read <path>: is a directory", "read <path>: not a regular file".
Result<std::string> ReadRegularFile(const std::string& path);

// Lexical cleaning with "/" separators: repeated slashes merge, "." elements go, ".." removes the element
// before it (dropped at the root, kept at the start of a relative path), no trailing slash but for the root,
// and an empty result becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace kelvo
