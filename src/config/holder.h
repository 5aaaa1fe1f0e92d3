#pragma once
// The process-wide configuration holder. SetConfig replaces the configuration as a whole under the holder's
// exclusive lock; GetConfig reads it under the shared lock and returns nullptr before the first SetConfig.
#include <memory>

#include "config/configuration.h"

namespace kelvo::config {

void SetConfig(std::shared_ptr<const Configuration> cfg);
std::shared_ptr<const Configuration> GetConfig();

// Installs NewDefaultConfiguration() with `logger`; reads no file and no environment.
void InitConfigNoFile(log::Logger* logger);

}  // namespace kelvo::config
