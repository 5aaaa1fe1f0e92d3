#include "config/load.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "config/model.h"
#include "config/reader.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::config {
namespace {

// How long a pipe given as configuration file may stay silent before its writer counts as stuck.
constexpr int kPipeSilenceMs = 10000;

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return CleanPath(path);
  return CleanPath(std::string(buf) + "/" + path);
}

// The descriptor `path` names when it is one of this process's own, else -1.
int OwnDescriptor(std::string_view path) {
  if (path == "/dev/stdin") return STDIN_FILENO;
  std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view("/proc/thread-self/fd/"), std::string_view(self)}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return fd;
  }
  return -1;
}

std::string NotAFile(const std::string& path, mode_t mode) {
  const char* what = S_ISCHR(mode)    ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISFIFO(mode) ? (OwnDescriptor(path) >= 0 ? "a pipe" : "a named pipe")
                                      : "a special file";
  return path + " is " + what + ", not a regular file";
}

std::unexpected<ConfigFileError> FileError(ConfigFileError::Kind kind, std::string text, int errnum = 0) {
  return std::unexpected(ConfigFileError{kind, errnum, std::move(text)});
}

// The system's error `op` on `path`, from errno.
std::unexpected<ConfigFileError> SystemFailure(ConfigFileError::Kind kind, std::string_view op,
                                               const std::string& path) {
  int e = errno;
  return FileError(kind, kelvo::SystemError(op, path, e), e);
}

std::string TooLarge(const std::string& path) {
  return Sprintf("read %s: file too large for a configuration file (more than %llu bytes)", path.c_str(),
                 static_cast<unsigned long long>(kMaxConfigBytes));
}

// Reads `fd` to its end; a descriptor without data waits in poll, at most kPipeSilenceMs at a time.
std::expected<std::string, ConfigFileError> ReadAllOf(int fd, const std::string& path) {
  using K = ConfigFileError::Kind;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > kMaxConfigBytes) return FileError(K::kRead, TooLarge(path));
      continue;
    }
    if (n == 0) return data;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemFailure(K::kRead, "read", path);
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kPipeSilenceMs);
    if (ready < 0 && errno != EINTR) return SystemFailure(K::kRead, "poll", path);
    if (ready == 0) {
      return FileError(K::kRead, Sprintf("read %s: nothing came through the pipe for %d seconds",
                                         path.c_str(), kPipeSilenceMs / 1000));
    }
  }
}

template <class E>
void SetLocation(E& e, const std::string& loc) {
  if constexpr (requires { e.SetLocation(loc); }) {
    e.SetLocation(loc);
  } else if constexpr (requires { e.location = loc; }) {
    e.location = loc;
  } else if constexpr (requires { e.Location = loc; }) {
    e.Location = loc;
  }
}

// Each encrypted-text key with its location; keyed members are written Section["member"].
template <class F>
void ForEachEncrypted(Configuration& cfg, F&& f) {
  const ModelDesc& m = ConfigurationModel();
  for (const SectionDesc& sec : m.sections) {
    for (const KeyDesc& k : sec.record->keys) {
      if (k.value_type != typeid(EncryptedString)) continue;
      if (!sec.keyed) {
        f(*static_cast<EncryptedString*>(k.address(sec.plain(&cfg))), sec.name + "." + k.name);
        continue;
      }
      for (const auto& member : sec.member_names(&cfg))
        f(*static_cast<EncryptedString*>(k.address(sec.find_member(&cfg, member))),
          sec.name + "[\"" + member + "\"]." + k.name);
    }
  }
}

}  // namespace

void locateEncryptedStrings(Configuration& cfg) {
  ForEachEncrypted(cfg, [](EncryptedString& e, const std::string& loc) { SetLocation(e, loc); });
}

std::vector<std::string> EncryptedStringLocations() {
  Configuration probe;
  std::vector<std::string> out;
  ForEachEncrypted(probe, [&](EncryptedString&, const std::string& loc) { out.push_back(loc); });
  return out;
}

std::expected<std::string, ConfigFileError> ReadConfigFile(const std::string& path, bool allow_pipe) {
  using K = ConfigFileError::Kind;
  // The type is checked before opening: opening a device can have effects of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SystemFailure(K::kStatus, "stat", path);
  // A directory fails as reading it would, and so keeps the message of a file that cannot be read.
  if (S_ISDIR(st.st_mode)) return FileError(K::kRead, kelvo::SystemError("read", path, EISDIR), EISDIR);
  int own = S_ISFIFO(st.st_mode) && allow_pipe ? OwnDescriptor(path) : -1;
  if (!S_ISREG(st.st_mode) && own < 0) return FileError(K::kNotAFile, NotAFile(path, st.st_mode));
  // Non-blocking, so that whatever replaced the file since the status query cannot make open or read wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemFailure(K::kRead, "open", path);
  struct stat opened;
  std::expected<std::string, ConfigFileError> result;
  if (::fstat(fd, &opened) != 0) {
    result = SystemFailure(K::kRead, "stat", path);
  } else if (S_ISREG(opened.st_mode)) {
    if (static_cast<uint64_t>(opened.st_size) > kMaxConfigBytes) {
      result = FileError(K::kRead, TooLarge(path));
    } else {
      result = ReadAllOf(fd, path);
    }
  } else if (S_ISDIR(opened.st_mode)) {
    result = FileError(K::kRead, kelvo::SystemError("read", path, EISDIR), EISDIR);
  } else {
    // A pipe only when it is the very pipe the process holds.
    struct stat held;
    bool same = own >= 0 && S_ISFIFO(opened.st_mode) && ::fstat(own, &held) == 0 &&
                held.st_dev == opened.st_dev && held.st_ino == opened.st_ino;
    result = same ? ReadAllOf(fd, path) : FileError(K::kNotAFile, NotAFile(path, opened.st_mode));
  }
  ::close(fd);
  return result;
}

Result<void> loadFromFile(Configuration& cfg, const std::string& path, const EnvMap& env, bool allow_pipe) {
  auto text = ReadConfigFile(AbsolutePath(path), allow_pipe);
  if (!text && text.error().kind == ConfigFileError::Kind::kStatus) {
    return Fail(
        Sprintf("Could not load configuration file %s. Please ensure that the file exists and is readable by "
                "your user or group. %s",
                path.c_str(), text.error().text.c_str()));
  }
  if (!text)
    return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), text.error().text.c_str()));
  return loadFromText(cfg, path, *text, env);
}

Result<void> loadFromText(Configuration& cfg, const std::string& path, std::string_view text,
                          const EnvMap& env) {
  if (auto r = readWithMapInto(text, env, "VORLANPM", Bind(ConfigurationModel(), cfg)); !r)
    return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), r.error().message.c_str()));
  cfg.SetSourceFile(AbsolutePath(path));
  return {};
}

Result<std::shared_ptr<Configuration>> BuildLoaded(const EnvMap& env, log::Logger* logger,
                                                   const std::function<Result<void>(Configuration&)>& fill) {
  auto cfg = NewDefaultConfiguration(env);
  cfg->SetLogger(logger);
  if (auto r = fill(*cfg); !r) return std::unexpected(r.error());
  cfg->Server.LauncherDir =
      cfg->Server.DataDir.empty() ? "launcher" : CleanPath(cfg->Server.DataDir + "/launcher");
  return cfg;
}

Result<void> InitConfigCLIFromText(Holder& holder, const std::string& path, std::string_view text,
                                   const EnvMap& env, log::Logger* logger) {
  auto cfg = BuildLoaded(env, logger, [&](Configuration& c) -> Result<void> {
    c.touchLastReload();
    if (auto r = loadFromText(c, path, text, env); !r) return r;
    log::Logger* l = c.GetLogger() ? c.GetLogger() : log::DefaultLogger();
    l->Infof("Loading server configuration from %s", path.c_str());
    locateEncryptedStrings(c);
    return {};
  });
  if (!cfg) return std::unexpected(cfg.error());
  holder.SetConfig(std::move(*cfg));
  return {};
}

}  // namespace kelvo::config
