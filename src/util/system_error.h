#pragma once
// Operating-system error texts as users see them: the C library's description with its first letter in lower
// case ("no such file or directory"), the form used in every message that carries one.
#include <string>
#include <string_view>

namespace kelvo {

std::string ErrnoText(int errnum);
// "<op> <path>: <text>", for example "open /etc/x: permission denied".
std::string SystemError(std::string_view op, std::string_view path, int errnum);

}  // namespace kelvo
