#pragma once
#include <memory>

#include "cli/command.h"

namespace kelvo::cli {

// The command tree the tool runs, with the root's global flags bound to `g`: gated commands and flags are
// attached only when their variable is non-empty in `env`.
std::unique_ptr<Command> BuildTree(GlobalFlags& g, const Environment& env);
// The tree with every gated command and flag attached, as the manual page and completions describe it.
std::unique_ptr<Command> BuildFullTree(GlobalFlags& g);

// The child named by the first word of `use`, created as a group command when absent.
Command& SubGroup(Command& parent, const std::string& use, const std::string& short_text);

// Gives a command the remote flags (--address, --insecure-ssl-skip-verify) and the remote note in its Short.
void MakeRemoteCapable(Command& cmd, GlobalFlags& g);

}  // namespace kelvo::cli
