#pragma once
// Operating-system error texts as users see them: the C library's description, in most messages with its
// first letter in lower case ("no such file or directory"); a few messages keep the library's own capital.
#include <string>
#include <string_view>

namespace kelvo {

enum class Initial { kLower, kAsWritten };
std::string ErrnoText(int errnum, Initial initial = Initial::kLower);
// "<op> <path>: <text>", for example "open /etc/x: permission denied".
std::string SystemError(std::string_view op, std::string_view path, int errnum);

}  // namespace kelvo
