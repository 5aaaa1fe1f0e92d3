/*
 * Builds default configurations and publishes them by swapping a shared pointer under a lock.
 * Readers get their own reference, so a configuration obtained before a swap stays alive after it.
 */
#include "config/holder.h"

#include <mutex>

#include "config/model.h"

namespace kelvo::config {

std::shared_ptr<Configuration> NewDefaultConfiguration(const EnvMap& env) {
  auto cfg = std::make_shared<Configuration>();
  ApplyDefaults(*cfg, env);
  cfg->SetLogger(log::DefaultLogger());
  return cfg;
}

void Holder::SetConfig(std::shared_ptr<const Configuration> cfg) {
  std::unique_lock lock(mu_);
  config_ = std::move(cfg);
}

std::shared_ptr<const Configuration> Holder::GetConfig() const {
  std::shared_lock lock(mu_);
  return config_;
}

void InitConfigNoFile(Holder& holder, const EnvMap& env, log::Logger* logger) {
  auto cfg = NewDefaultConfiguration(env);
  // Replaces the default logger set during construction, even when `logger` is null.
  cfg->SetLogger(logger);
  holder.SetConfig(std::move(cfg));
}

}  // namespace kelvo::config
