#pragma once
// The command-line parser: selects the command, parses its flags (its own and those its ancestors made
// persistent), prints help, runs `init` once before a runnable command's argument and required-flag checks,
// then runs the command. Every error is printed as "Error: <text>" on the error stream, followed by the
// command's usage on the output stream unless the command silenced it. Returns the exit status.
#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

// A fatal error (from `init`, or from a run function obtaining the client) is printed as one plain line on
// the output stream instead. Output that could not be written (Context::FlushOut) ends a run that succeeded
// with status 1 and "Error: <cause>" without usage, and is reported after a fatal line as well.
int Execute(Command& root, const std::vector<std::string>& args, Context& ctx,
            const std::function<Result<void>(const Command&)>& init);

}  // namespace kelvo::cli
