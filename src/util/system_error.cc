/*
 * Builds messages from error numbers: SystemError puts the operation and the path before the text
 * that ErrnoText gets from the platform.
 */
#include "util/system_error.h"

#include "platform/system.h"

namespace kelvo {

std::string ErrnoText(int errnum, Initial initial) {
  std::string text = platform::ErrorText(errnum);
  // Only an ASCII capital is lowered; an empty text is left alone.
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
