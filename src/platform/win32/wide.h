#pragma once
// UTF-8 inside, wide at the Win32 API.
#include <windows.h>

#include <string>
#include <string_view>

namespace kelvo::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// The errno value nearest to a Win32 error code (EIO for those without one).
int ErrnoOf(DWORD code);
// The system's text for a Win32 error code, without the line end.
std::string SystemText(DWORD code);
// The handle behind standard stream 0, 1 or 2.
HANDLE StandardHandle(int stream);

}  // namespace kelvo::platform::win32
