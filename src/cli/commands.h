#pragma once
// One registration function per command family; tree.cc calls each once.
#include "cli/command.h"

namespace kelvo::cli {

void AddRootCommands(Command& root);          // completion
void AddDistributionCommands(Command& list);  // list distributions

}  // namespace kelvo::cli
