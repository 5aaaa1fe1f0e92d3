#pragma once
// One registration function per command family; tree.cc calls each once.
#include "cli/command.h"

namespace kelvo::cli {

void AddRootCommands(Command& root);          // the root command's version report, completion
void AddDistributionCommands(Command& list);  // list distributions
void AddEncryptCommand(Command& root);        // encrypt

}  // namespace kelvo::cli
