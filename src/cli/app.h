#pragma once

namespace kelvo::cli {
// The entry routine: sets up logging, assembles the command tree and runs the command. Returns the exit status.
int Main(int argc, char** argv);
}  // namespace kelvo::cli
