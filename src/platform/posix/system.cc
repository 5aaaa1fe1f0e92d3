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

}  // namespace kelvo::platform
