/*
 * Settles on one configuration file and loads it, or sets up a configuration without a file when
 * none was named and stat fails on the default path. The chosen path is written back to the global
 * flags and then to the environment, where the full load looks for it. Order matters: stat comes
 * first for a precise message, then the environment, a trial parse and the real load. Outside the
 * no-file case a failure at any of these checks ends the process.
 */
#include "cli/init_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "config/holder.h"
#include "config/load.h"
#include "config/model.h"
#include "config/reader.h"
#include "log/logger.h"
#include "util/strings.h"

namespace kelvo::cli {

void InitConfig(GlobalFlags& globals) {
  config::StartReloadTask();
  const char* env = std::getenv("VORLAN_PM_CONFIG");
  std::string env_value = env ? env : "";
  // Computed before the default is filled in below; afterwards a missing default file would look
  // like a named one and become fatal.
  bool specified = !globals.config_file.empty() || !env_value.empty();
  if (globals.config_file.empty()) {
    globals.config_file = !env_value.empty() ? env_value : "/etc/vorlan-pm/vorlan-pm.gcfg";
  }
  const std::string& file = globals.config_file;
  log::Logger* logger = log::DefaultLogger();

  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    if (!specified) {
      config::InitConfigNoFile(logger);
      return;
    }
    if (err == ENOENT) {
      log::PlainFatal(Sprintf(
          "The configuration file %s does not exist. Please specify a valid configuration file with the --config "
          "flag. Alternately, you may use the VORLAN_PM_CONFIG environment variable. If neither are specified, "
          "this tool will attempt to use the system default /etc/vorlan-pm/vorlan-pm.gcfg",
          file.c_str()));
    }
    if (err == EACCES) {
      log::PlainFatal(Sprintf("Insufficient permission to open configuration file %s. Please check directory and "
                              "file permissions or specify a different configuration file.",
                              file.c_str()));
    }
    log::PlainFatal(Sprintf("Unexpected error opening the configuration file %s: %s", file.c_str(),
                            config::SystemError("stat", file, err).c_str()));
  }

  // The loader finds the file through this variable also when it was named with -c or by default.
  ::setenv("VORLAN_PM_CONFIG", file.c_str(), 1);

  // A syntax error shows here, with the file's position, before the full load.
  config::Configuration plain;
  // The parsed result in plain is dropped; only success or failure counts here.
  if (auto r = config::ReadFilePlainInto(config::Bind(config::ConfigurationModel(), plain), file); !r) {
    log::PlainFatal(Sprintf("The configuration file %s is not readable. Please ensure that you have the correct "
                            "group membership to read this file. Error: %s\n",
                            file.c_str(), r.error().message.c_str()));
  }

  if (auto r = config::InitConfigCLI(true, true, logger); !r)
    log::PlainFatal(Sprintf("Error initializing the configuration: %s", r.error().message.c_str()));
}

}  // namespace kelvo::cli
