#pragma once
// The entry routine and the one command-line run it makes; tests call Run with a context of their own.
#include <string>
#include <vector>

#include "cli/context.h"

namespace kelvo::cli {

// Builds the command tree for `ctx` (its environment decides the gated commands), runs the command line
// `args` (without the program name) and returns the exit status. Installs the configuration unless the
// command needs none.
int Run(Context& ctx, const std::vector<std::string>& args);

// The process's entry routine: sets up logging and the transports, runs the command, returns the exit status.
int Main(int argc, char** argv);

}  // namespace kelvo::cli
