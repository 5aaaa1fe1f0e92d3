#include "util/system_error.h"

#include <cstring>

namespace kelvo {
namespace {

// strerror_r comes in two forms depending on the C library's feature macros.
[[maybe_unused]] const char* Described(int result, const char* buf) {
  return result == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* Described(const char* result, const char*) {
  return result;
}

}  // namespace

std::string ErrnoText(int errnum, Initial initial) {
  char buf[256] = "";
  std::string text = Described(strerror_r(errnum, buf, sizeof buf), buf);
  if (initial == Initial::kLower && !text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string out(op);
  out += ' ';
  out += path;
  out += ": ";
  out += ErrnoText(errnum);
  return out;
}

}  // namespace kelvo
