#pragma once
#include "cli/command.h"

namespace kelvo::cli {

// Chooses the configuration file (--config, else VORLAN_PM_CONFIG, else the default path) and installs the
// configuration once; fatal problems end the process with their one-line message on standard output.
void InitConfig(GlobalFlags& globals);

}  // namespace kelvo::cli
