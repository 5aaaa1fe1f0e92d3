#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  // UTF-8 inside: the console takes UTF-8 output and, where it can, escape sequences, and the arguments are
  // UTF-8 (on Windows from the wide command line; elsewhere as the process got them).
  kelvo::platform::SetUpConsole();
  std::vector<std::string> args = kelvo::platform::CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return kelvo::cli::Main(static_cast<int>(args.size()), pointers.data());
}
