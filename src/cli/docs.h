#pragma once
// The manual page, written from the command tree the parser uses, so a new command appears in it without
// extra work (the completion scripts are cli/completion.h's). Only the build-time generator uses these.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

// Builds the tree with every gated command and flag attached (BuildFullTree).
using TreeBuilder = std::function<std::unique_ptr<Command>(GlobalFlags&)>;

// What a gate variable attaches: keys are command paths ("kelvo build") and flags ("kelvo sync --pin").
using Gates = std::map<std::string, std::string>;

// The tree with every gate open, and which variable each gated command or flag needs.
struct DocTree {
  std::unique_ptr<GlobalFlags> globals;  // the root's flags are bound to these
  std::unique_ptr<Command> root;
  Gates gates;
};

// Builds the whole tree and reads the gates off it; a gated command's subcommands and flags need its
// variable.
DocTree BuildDocTree(const TreeBuilder& build);

// kelvo(1) in man(7) format. `date` is YYYY-MM-DD.
std::string ManPage(const DocTree& tree, const std::string& version, const std::string& date);

}  // namespace kelvo::cli
