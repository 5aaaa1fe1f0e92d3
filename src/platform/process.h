#pragma once
// The process: its environment, arguments and memory.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::platform {

// The environment as UTF-8 pairs; entries without "=" are left out, and so is the variable `leave_out`, of
// which no copy is made. On Windows from the wide block.
std::vector<std::pair<std::string, std::string>> EnvironmentVariables(std::string_view leave_out);
// The process's own storage of a variable's value, so that it can be wiped in place; null when unset.
char* VariableInPlace(const char* name);
void RemoveVariable(const char* name);

// The command line's arguments in UTF-8, the program name first (Windows: from the wide command line).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// From here on the process leaves no core dump and other users' debuggers cannot attach.
void KeepOutOfCoreDumps();
// Whether the process may still leave a core dump (false where the system has no such switch).
bool Dumpable();

}  // namespace kelvo::platform
