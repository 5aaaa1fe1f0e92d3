#pragma once
// The configuration holder: one per run of the tool, owned by its context, never a process global. SetConfig
// replaces the configuration as a whole under the holder's exclusive lock; GetConfig reads it under the
// shared lock (so the reload's thread may replace it while commands read) and returns nullptr before the
// first SetConfig.
#include <memory>
#include <shared_mutex>

#include "config/configuration.h"

namespace kelvo::config {

class Holder {
 public:
  void SetConfig(std::shared_ptr<const Configuration> cfg);
  std::shared_ptr<const Configuration> GetConfig() const;

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const Configuration> config_;
};

// Installs NewDefaultConfiguration(env) with `logger` in `holder`; reads no file.
void InitConfigNoFile(Holder& holder, const EnvMap& env, log::Logger* logger);

}  // namespace kelvo::config
