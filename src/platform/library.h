#pragma once
// Libraries loaded on first use.
#include <expected>
#include <string>

namespace kelvo::platform {

// The library by file name (a soname, a DLL name), or the system's reason it cannot be loaded ("" when the
// system gives none).
std::expected<void*, std::string> LoadSharedLibrary(const char* name);
// The symbol's address, or null.
void* LibrarySymbol(void* library, const char* name);

}  // namespace kelvo::platform
