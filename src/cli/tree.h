#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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

// The walk the manual page and the completion scripts share. Children by name, as the help lists them.
std::vector<const Command*> SortedChildren(const Command& cmd);
// `fn` on the command, then on every command below it, children by name.
void WalkTree(const Command& cmd, const std::function<void(const Command&)>& fn);
// The command's own flags that help shows, by name.
std::vector<const Flag*> OwnFlags(const Command& cmd);
// Persistent flags of the ancestors that the command does not redeclare, with the command that declares each.
std::vector<std::pair<const Flag*, const Command*>> InheritedFlags(const Command& cmd);
// Every flag the command accepts, its own first.
std::vector<const Flag*> AllFlags(const Command& cmd);
// Line ends as spaces.
std::string OneLine(std::string_view s);

}  // namespace kelvo::cli
