#pragma once
// Loading the server's configuration file into a Configuration. The environment overrides and the dynamic
// defaults come from the caller's snapshot (`env`), never from the process.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/holder.h"
#include "config/values.h"

namespace kelvo::config {

// Why the configuration file's bytes could not be had.
struct ConfigFileError {
  enum class Kind {
    kStatus,    // the status query failed (`errnum`): missing, not reachable, ...
    kNotAFile,  // a device, a socket, or a pipe that is not to be read
    kRead,      // opening or reading failed (a directory among them), or the file is too large
  };
  Kind kind = Kind::kRead;
  int errnum = 0;
  std::string text;  // "stat /x: no such file or directory", "read /x: is a directory", ...
};

// The bytes of the configuration file at `path`, read once and never blocking on it. A regular file is read
// as it is. A pipe is read only when `allow_pipe` and the path names one of this process's own descriptors
// (/dev/fd/N, /proc/self/fd/N, /dev/stdin), as a shell passes `<(...)` or a pipe on standard input: its
// writer was started for this command, and it is read until its end with a limit on how long it may stay
// silent. A named pipe in the file system is refused (its writer may never come), as are devices and sockets
// ("/x is a socket, not a regular file"). A directory is never opened; it fails as a read would.
std::expected<std::string, ConfigFileError> ReadConfigFile(const std::string& path, bool allow_pipe = true);

// Reads one file with the overrides from `env`; remembers its absolute path as SourceFile. Calendar
// durations ("30d") count on `calendar` (the system clock and local time when null).
Result<void> loadFromFile(Configuration& cfg, const std::string& path, const EnvMap& env,
                          bool allow_pipe = true, const Calendar* calendar = nullptr);
// The same with the file's bytes already read; `path` names them in messages and becomes SourceFile.
Result<void> loadFromText(Configuration& cfg, const std::string& path, std::string_view text,
                          const EnvMap& env, const Calendar* calendar = nullptr);

// Gives every encrypted-text key its location ("Proxy.Password").
void locateEncryptedStrings(Configuration& cfg);
// The location of every encrypted-text key, in model order.
std::vector<std::string> EncryptedStringLocations();

// Fresh defaults (from `env`) with `logger`, filled by `fill`, then Server.LauncherDir set to DataDir +
// "/launcher" whatever the file said.
Result<std::shared_ptr<Configuration>> BuildLoaded(const EnvMap& env, log::Logger* logger,
                                                   const std::function<Result<void>(Configuration&)>& fill);

// The start-up load: the defaults with `logger`, then the file the tool's command line chose (already read:
// `text` holds its bytes) with the overrides from `env`; the result is installed in `holder`. On an error
// nothing is installed.
Result<void> InitConfigCLIFromText(Holder& holder, const std::string& path, std::string_view text,
                                   const EnvMap& env, log::Logger* logger,
                                   const Calendar* calendar = nullptr);

}  // namespace kelvo::config
