// No build of libsodium or libcrypto comes with the Windows tool: every primitive says so.
#include "crypto/key.h"

namespace kelvo::crypto {
namespace {

constexpr const char* kUnavailable = "encryption is not available on Windows";

}  // namespace

Result<void> RandomBytes(unsigned char*, size_t) {
  return Fail(kUnavailable);
}

Result<std::string> SecretBoxSeal(const unsigned char*, std::string_view, std::string_view) {
  return Fail(kUnavailable);
}

Result<std::string> SecretBoxOpen(const unsigned char*, std::string_view, std::string_view) {
  return Fail(kUnavailable);
}

Result<std::string> GcmSeal(const unsigned char*, std::string_view, std::string_view) {
  return Fail(kUnavailable);
}

Result<std::string> GcmOpen(const unsigned char*, std::string_view, std::string_view) {
  return Fail(kUnavailable);
}

}  // namespace kelvo::crypto
