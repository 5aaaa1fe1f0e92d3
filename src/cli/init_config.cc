#include "cli/init_config.h"

#include <cstdlib>

#include "config/holder.h"
#include "log/logger.h"

namespace kelvo::cli {

void InitConfig(GlobalFlags& globals) {
  const char* env = std::getenv("VORLAN_PM_CONFIG");
  std::string env_value = env ? env : "";
  if (!globals.config_file.empty()) {
  } else if (!env_value.empty()) {
    globals.config_file = env_value;
  } else {
    globals.config_file = "/etc/vorlan-pm/vorlan-pm.gcfg";
  }
  // Until the file reader lands: built-in defaults plus the socket directory override.
  auto cfg = config::NewDefaultConfiguration();
  if (const char* dir = std::getenv("VORLANPM_SERVER_SOCKFILEDIR")) cfg->Server.SockFileDir = dir;
  config::SetConfig(std::move(cfg));
}

}  // namespace kelvo::cli
