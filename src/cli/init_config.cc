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
  // Until the file reader lands, built-in defaults only.
  config::InitConfigNoFile(log::DefaultLogger());
}

}  // namespace kelvo::cli
