#include "platform/library.h"

#include <cstdint>

#include "platform/win32/wide.h"

namespace kelvo::platform {

std::expected<void*, std::string> LoadSharedLibrary(const char* name) {
  // The program's directory and the system's, never the working directory, where anyone could put a DLL.
  HMODULE lib = LoadLibraryExW(win32::Wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (lib) return reinterpret_cast<void*>(lib);
  return std::unexpected(win32::SystemText(GetLastError()));
}

void* LibrarySymbol(void* library, const char* name) {
  FARPROC fn = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(fn));
}

}  // namespace kelvo::platform
