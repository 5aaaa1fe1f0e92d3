#include "config/holder.h"

#include <mutex>
#include <shared_mutex>

#include "util/paths.h"

namespace kelvo::config {
namespace {
std::shared_mutex g_mu;
std::shared_ptr<const Configuration> g_config;
}  // namespace

std::string ServerSection::GetSockFilePath() const { return CleanPath(SockFileDir) + "/vorlan-pm.sock"; }
std::string ServerSection::GetPIDFilePath() const { return CleanPath(PIDFileDir) + "/vorlan-pm.pid"; }

void Configuration::touchLastReload() {
  std::unique_lock lock(reload_mu_);
  last_reload_ = std::chrono::system_clock::now();
}

std::chrono::system_clock::time_point Configuration::LastReload() const {
  std::shared_lock lock(reload_mu_);
  return last_reload_;
}

std::shared_ptr<Configuration> NewDefaultConfiguration() {
  auto cfg = std::make_shared<Configuration>();
  cfg->SetLogger(log::DefaultLogger());
  return cfg;
}

void SetConfig(std::shared_ptr<const Configuration> cfg) {
  std::unique_lock lock(g_mu);
  g_config = std::move(cfg);
}

std::shared_ptr<const Configuration> GetConfig() {
  std::shared_lock lock(g_mu);
  return g_config;
}

void InitConfigNoFile(log::Logger* logger) {
  auto cfg = NewDefaultConfiguration();
  cfg->SetLogger(logger);
  SetConfig(std::move(cfg));
}

}  // namespace kelvo::config
