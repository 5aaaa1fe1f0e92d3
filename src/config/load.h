#pragma once
// Loading the server's configuration file into a Configuration, and the reload on the hang-up signal.
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"

namespace kelvo::config {

// Why the configuration file's bytes could not be had.
struct ConfigFileError {
  enum class Kind {
    kStatus,    // the status query failed (`errnum`): missing, not reachable, ...
    kNotAFile,  // a directory, a device, a socket, or a pipe that is not to be read
    kRead,      // opening or reading failed, or the file is too large
  };
  Kind kind = Kind::kRead;
  int errnum = 0;
  std::string text;  // "stat /x: no such file or directory", "/x is a directory, not a regular file", ...
};

// The bytes of the configuration file at `path`, read once and never blocking on it. A regular file is read
// as it is. A pipe is read only when `allow_pipe` and the path names one of this process's own descriptors
// (/dev/fd/N, /proc/self/fd/N, /dev/stdin), as a shell passes `<(...)` or a pipe on standard input: its writer
// was started for this command, and it is read until its end with a limit on how long it may stay silent. A
// named pipe in the file system is refused (its writer may never come), as are directories, devices and
// sockets.
std::expected<std::string, ConfigFileError> ReadConfigFile(const std::string& path, bool allow_pipe = true);

// The file named by the last argument starting with "-config" or "--config" ("=value" or the next
// argument), or empty.
std::string ConfigPathFromArgs(const std::vector<std::string>& args);

// Fills `cfg` from the file (the arguments, else VORLAN_PM_CONFIG) and the environment. Without a file:
// an error when one is required, else the values stay. Unless `ignore_command_line`, the server's own
// options in `args` (after the program path) are applied last.
Result<void> Load(Configuration& cfg, bool require_file, bool ignore_command_line,
                  const std::vector<std::string>& args);

// Load with the file already chosen (`path`, empty for none).
Result<void> LoadPath(Configuration& cfg, const std::string& path, bool require_file, bool ignore_command_line,
                      const std::vector<std::string>& args);

// Reads one file with the environment overrides; remembers its absolute path as SourceFile.
Result<void> loadFromFile(Configuration& cfg, const std::string& path);
// The same with the file's bytes already read; `path` names them in messages and becomes SourceFile.
Result<void> loadFromText(Configuration& cfg, const std::string& path, std::string_view text);

// The server's own command-line options; on a bad option the error and the option list go to `usage_out`.
Result<void> ParseServerOptions(Configuration& cfg, const std::vector<std::string>& args, std::FILE* usage_out);

// Gives every encrypted-text key its location ("Proxy.Password").
void locateEncryptedStrings(Configuration& cfg);
// The location of every encrypted-text key, in model order.
std::vector<std::string> EncryptedStringLocations();

// Builds the defaults with `logger`, loads the file the tool's command line chose (already read: `text` holds
// its bytes; the file is required, the process's arguments are not read), sets Server.LauncherDir to DataDir +
// "/launcher" and installs the result. On an error nothing is installed.
Result<void> InitConfigCLIFromText(const std::string& path, std::string_view text, log::Logger* logger);
// Builds the defaults with `logger`, fills them through `load`, sets Server.LauncherDir and installs them.
Result<void> InstallLoaded(log::Logger* logger, const std::function<Result<void>(Configuration&)>& load);

// Starts, once per process, the task that reloads the configuration on SIGHUP. Blocks SIGHUP in the calling
// thread, so it must run before other threads start.
void StartReloadTask();
// Called with the new configuration after each reload, each call in a task of its own.
void RegisterReloadCallback(std::function<void(std::shared_ptr<const Configuration>)> callback);
// One reload as the task does it: the installed configuration's own file (SourceFile) is read again into fresh
// defaults with the environment, and the result replaces it. A problem is written on standard error, never on
// standard output where the command's results go, and leaves the installed configuration in place. A pipe
// cannot be read twice, so a configuration read from one is not reloaded (that is reported).
Result<void> ReloadOnce();

}  // namespace kelvo::config
