#pragma once
#include <memory>

#include "cli/command.h"

namespace kelvo::cli {

// The whole command tree, with the root's global flags bound to `g`. Commands gated by environment
// variables are attached only when their variable is non-empty in `env`.
std::unique_ptr<Command> BuildTree(GlobalFlags& g, const Environment& env);

// The child named by the first word of `use`, created as a group command when absent.
Command& SubGroup(Command& parent, const std::string& use, const std::string& short_text);

// Gives a command the remote flags (--address, --insecure-ssl-skip-verify) and the remote note in its Short.
void MakeRemoteCapable(Command& cmd, GlobalFlags& g);

}  // namespace kelvo::cli
