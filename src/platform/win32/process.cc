#include "platform/process.h"

#include <cstdlib>
#include <cwchar>

// clang-format off
#include "platform/win32/wide.h"  // windows.h, which shellapi.h needs first
#include <shellapi.h>
// clang-format on

namespace kelvo::platform {
namespace {

// Variable names are compared without regard to case on Windows.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> EnvironmentVariables(std::string_view leave_out) {
  std::vector<std::pair<std::string, std::string>> vars;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return vars;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    std::wstring_view kv(e);
    // "=C:=C:\\dir" entries hold the working directory of each drive: not variables.
    auto eq = kv.find(L'=', 1);
    if (kv.empty() || kv[0] == L'=' || eq == std::wstring_view::npos) continue;
    std::string name = win32::Utf8(kv.substr(0, eq));
    if (SameName(name, leave_out)) continue;
    vars.emplace_back(std::move(name), win32::Utf8(kv.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return vars;
}

char* VariableInPlace(const char* name) {
  // The C library's copy of the environment; the only variable asked for this way is ASCII.
  return std::getenv(name);
}

void RemoveVariable(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableW(win32::Wide(name).c_str(), nullptr);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(win32::Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

// Windows writes no core files; what would take the process's memory is Windows Error Reporting after a
// crash, which this switch keeps out. Other users cannot open the process without the debug privilege.
void KeepOutOfCoreDumps() {
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}

bool Dumpable() {
  return (GetErrorMode() & SEM_NOGPFAULTERRORBOX) == 0;
}

}  // namespace kelvo::platform
