/*
 * Loads shared libraries with dlopen, where RTLD_NOW makes unresolved functions fail the load
 * instead of a later call.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace kelvo::platform {

std::expected<void*, std::string> LoadSharedLibrary(const char* name) {
  if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
  const char* e = ::dlerror();
  return std::unexpected(std::string(e ? e : ""));
}

void* LibrarySymbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

}  // namespace kelvo::platform
