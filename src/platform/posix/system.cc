#include "platform/system.h"

#include <cstring>

namespace kelvo::platform {
namespace {

// strerror_r comes in two forms depending on the C library's feature macros.
[[maybe_unused]] const char* Described(int result, const char* buf) {
  return result == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* Described(const char* result, const char*) {
  return result;
}

}  // namespace

std::string ErrorText(int errnum) {
  char buf[256] = "";
  return Described(strerror_r(errnum, buf, sizeof buf), buf);
}

void WipeMemory(void* p, size_t n) {
  // explicit_bzero is glibc's and the BSDs'; macOS has memset_s.
#if defined(__GLIBC__) || defined(__FreeBSD__) || defined(__OpenBSD__)
  ::explicit_bzero(p, n);
#else
  for (volatile unsigned char* b = static_cast<unsigned char*>(p); n > 0; --n) *b++ = 0;
#endif
}

}  // namespace kelvo::platform
