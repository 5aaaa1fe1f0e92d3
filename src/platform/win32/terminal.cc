#include "platform/terminal.h"

#include <cerrno>

#include "platform/win32/wide.h"

namespace kelvo::platform {
namespace {

// Console input mode to put back if Ctrl-C or closing the console ends the process while echo is off.
HANDLE g_echo_handle = nullptr;
DWORD g_saved_mode = 0;

BOOL WINAPI RestoreEcho(DWORD) {
  if (g_echo_handle) SetConsoleMode(g_echo_handle, g_saved_mode);
  return FALSE;  // the next handler (the default one ends the process)
}

}  // namespace

// An output console counts as a terminal only when it takes escape sequences (SetUpConsole asks for them):
// everything the tool draws on a terminal is written with them.
bool IsTerminal(int stream) {
  HANDLE h = win32::StandardHandle(stream);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  return stream == 0 || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalWidth(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(win32::StandardHandle(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

Sys<void> ReadLineWithoutEcho(int stream, const std::function<void(char)>& put) {
  HANDLE h = win32::StandardHandle(stream);
  DWORD old = 0;
  if (!GetConsoleMode(h, &old)) return std::unexpected(win32::ErrnoOf(GetLastError()));
  g_saved_mode = old;
  g_echo_handle = h;
  SetConsoleCtrlHandler(RestoreEcho, TRUE);
  DWORD quiet = (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  int err = SetConsoleMode(h, quiet) ? 0 : win32::ErrnoOf(GetLastError());
  // One UTF-16 unit at a time, so that nothing of the line stays behind in a buffer of ours; a surrogate
  // pair is converted once both halves are there.
  wchar_t unit[2] = {0, 0};
  int held = 0;
  while (err == 0) {
    DWORD n = 0;
    if (!ReadConsoleW(h, &unit[held], 1, &n, nullptr)) {
      err = win32::ErrnoOf(GetLastError());
      break;
    }
    if (n == 0 || unit[held] == L'\n') break;
    if (unit[held] == L'\r') continue;
    if (held == 0 && unit[0] >= 0xD800 && unit[0] <= 0xDBFF) {
      held = 1;
      continue;
    }
    char bytes[8];
    int len = WideCharToMultiByte(CP_UTF8, 0, unit, held + 1, bytes, sizeof bytes, nullptr, nullptr);
    for (int i = 0; i < len; ++i) put(bytes[i]);
    SecureZeroMemory(bytes, sizeof bytes);
    held = 0;
  }
  SecureZeroMemory(unit, sizeof unit);
  SetConsoleMode(h, old);
  g_echo_handle = nullptr;
  SetConsoleCtrlHandler(RestoreEcho, FALSE);
  if (err != 0) return std::unexpected(err);
  return {};
}

void SetUpConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Escape sequences where the console supports them (Windows 10 and later); elsewhere output stays plain.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

}  // namespace kelvo::platform
