/*
 * Derives file and directory paths from the directories held in ServerSection. Each call builds
 * its path anew, so a changed field shows in the next result. The socket and PID paths clean the
 * directory and append a fixed name, while the others go through JoinPath.
 */
#include "config/server.h"

#include "util/paths.h"

namespace kelvo::config {
namespace {

// Joins like a platform path join: empty parts are skipped and the result is cleaned.
std::string JoinPath(const std::string& dir, const std::string& name) {
  // With an empty dir the name stays relative; joined with "/" it would land in the root
  // directory.
  return dir.empty() ? CleanPath(name) : CleanPath(dir + "/" + name);
}

}  // namespace

std::string ServerSection::GetSockFilePath() const {
  return CleanPath(SockFileDir) + "/vorlan-pm.sock";
}
std::string ServerSection::GetPIDFilePath() const {
  return CleanPath(PIDFileDir) + "/vorlan-pm.pid";
}
std::string ServerSection::ServiceModePath() const {
  return JoinPath(DataDir, "vorlan-pm-mode");
}
std::string ServerSection::LauncherConfigFile() const {
  return JoinPath(LauncherDir, "launcher.conf");
}
std::string ServerSection::LauncherSecureCookieKeyFile() const {
  return JoinPath(LauncherDir, "secure-cookie-key");
}
std::string ServerSection::LauncherLocalPluginConfigFile() const {
  return JoinPath(LauncherDir, "launcher.local.conf");
}
std::string ServerSection::LauncherKubePluginConfigFile(const std::string& cluster) const {
  // "default" gets the name without a cluster part; "east" gives launcher.kubernetes.east.conf.
  // The comparison is case-sensitive.
  if (cluster == "default") return JoinPath(LauncherDir, "launcher.kubernetes.conf");
  return JoinPath(LauncherDir, "launcher.kubernetes." + cluster + ".conf");
}
std::string ServerSection::LauncherKubeProfileConfigFile(const std::string& cluster) const {
  if (cluster == "default") return JoinPath(LauncherDir, "launcher.kubernetes.profiles.conf");
  return JoinPath(LauncherDir, "launcher.kubernetes." + cluster + ".profiles.conf");
}
std::string ServerSection::LauncherCustomLogsDir() const {
  return JoinPath(LauncherDir, "custom_logs");
}

}  // namespace kelvo::config
