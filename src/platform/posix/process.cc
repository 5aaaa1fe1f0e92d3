/*
 * Gives access to the process environment and arguments and, on Linux, controls core dumps through
 * prctl. EnvironmentVariables returns copies, whereas VariableInPlace points into the environment
 * itself, so a value must be wiped before RemoveVariable makes it impossible to look up.
 */
#include "platform/process.h"

#include <stdlib.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstring>
#include <string_view>

extern char** environ;

namespace kelvo::platform {

std::vector<std::pair<std::string, std::string>> EnvironmentVariables(std::string_view leave_out) {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // The first equals sign splits the entry, so A=b=c gives the name A and the value b=c.
    auto eq = kv.find('=');
    if (eq == std::string_view::npos || kv.substr(0, eq) == leave_out) continue;
    vars.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return vars;
}

char* VariableInPlace(const char* name) {
  return ::getenv(name);
}

void RemoveVariable(const char* name) {
  ::unsetenv(name);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void KeepOutOfCoreDumps() {
  // prctl is Linux's; on macOS ptrace(PT_DENY_ATTACH) and setrlimit(RLIMIT_CORE, 0) come closest.
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

bool Dumpable() {
#if defined(__linux__)
  return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
#else
  return false;  // macOS has no such query
#endif
}

}  // namespace kelvo::platform
