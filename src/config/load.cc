#include "config/load.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "config/holder.h"
#include "config/model.h"
#include "config/reader.h"
#include "util/system_error.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"

extern char** environ;

namespace kelvo::config {
namespace {

// How long a pipe given as configuration file may stay silent before its writer counts as stuck.
constexpr int kPipeSilenceMs = 10000;

std::mutex g_callbacks_mu;
std::vector<std::function<void(std::shared_ptr<const Configuration>)>> g_callbacks;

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
  const char* what = S_ISDIR(mode)    ? "a directory"
                     : S_ISCHR(mode)  ? "a character device"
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
      return FileError(K::kRead, Sprintf("read %s: nothing came through the pipe for %d seconds", path.c_str(),
                                         kPipeSilenceMs / 1000));
    }
  }
}

// The reload runs beside the command, whose results may be on standard output (JSON for another program):
// what it has to say goes to standard error, in one write so that nothing is interleaved with it.
void ReportOnStderr(std::string line) {
  line += '\n';
  for (size_t off = 0; off < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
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

struct ServerOption {
  const char* name;
  bool is_bool;
  const char* help;
  std::function<Result<void>(Configuration&, const std::string&)> set;
};

Result<bool> ParseFlagBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return Fail("parse error");
}

const std::vector<ServerOption>& ServerOptions() {
  auto text = [](std::string ServerSection::*f) {
    return [f](Configuration& c, const std::string& v) -> Result<void> {
      c.Server.*f = v;
      return {};
    };
  };
  static const std::vector<ServerOption> options = {
      {"listen", false, "Listen for HTTP requests on the specified address:port",
       [](Configuration& c, const std::string& v) -> Result<void> { c.HTTP.Listen = v; return {}; }},
      {"https-listen", false, "Listen for HTTPS requests on the specified address:port",
       [](Configuration& c, const std::string& v) -> Result<void> { c.HTTPS.Listen = v; return {}; }},
      {"tls-key", false, "The path to a TLS key file (for HTTPS)",
       [](Configuration& c, const std::string& v) -> Result<void> { c.HTTPS.Key = v; return {}; }},
      {"tls-cert", false, "The path to a TLS certificate file (for HTTPS)",
       [](Configuration& c, const std::string& v) -> Result<void> { c.HTTPS.Certificate = v; return {}; }},
      {"sock-file-dir", false, "Listen for admin requests using the specified socket file path",
       text(&ServerSection::SockFileDir)},
      {"http-redirect-listen", false,
       "Perform an HTTP redirect using the http-redirect-target for all requests against this address:port",
       [](Configuration& c, const std::string& v) -> Result<void> { c.HttpRedirect.Listen = v; return {}; }},
      {"http-redirect-target", false, "A base redirect target URL",
       [](Configuration& c, const std::string& v) -> Result<void> { c.HttpRedirect.Target = v; return {}; }},
      {"config", false, "Location of Vorlan Vozezez Uzeduzo configuration file",
       [](Configuration& c, const std::string& v) -> Result<void> { c.SetSourceFile(v); return {}; }},
      {"detect-leaks", false, "Enable handle leak detector (valid values are \"\", \"warn\", and \"panic\")",
       [](Configuration& c, const std::string& v) -> Result<void> { c.Debug.DetectLeaks = v; return {}; }},
      {"debug-log", false, "Enable debug logging for named subsystems",
       [](Configuration& c, const std::string& v) { return c.Debug.Log.Set(v); }},
      {"debug-go-routines", true, "Show the number of concurrently running tasks every 5 seconds",
       [](Configuration& c, const std::string& v) -> Result<void> {
         auto b = ParseFlagBool(v);
         if (!b) return std::unexpected(b.error());
         c.Debug.Goroutines = *b;
         return {};
       }},
      {"debug-stacks", true, "Dump the stacks of all running tasks on SIGUSR1",
       [](Configuration& c, const std::string& v) -> Result<void> {
         auto b = ParseFlagBool(v);
         if (!b) return std::unexpected(b.error());
         c.Debug.Stacks = *b;
         return {};
       }},
      {"debug-listen", false, "Serve debug HTTP requests on the specified address:port",
       [](Configuration& c, const std::string& v) -> Result<void> { c.Debug.Listen = v; return {}; }},
      {"address", false,
       "The absolute address of the server where your users can access Vorlan Vozezez Uzeduzo.",
       text(&ServerSection::Address)},
      {"data-dir", false, "The location of this server's variable data directory.", text(&ServerSection::DataDir)},
  };
  return options;
}

void PrintServerUsage(std::FILE* out) {
  std::vector<const ServerOption*> sorted;
  for (const auto& o : ServerOptions()) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return std::string(a->name) < b->name; });
  std::string text = "Usage of Vorlan Vozezez Uzeduzo:\n";
  for (const auto* o : sorted) {
    std::string line = std::string("  -") + o->name + (o->is_bool ? "" : " string");
    text += line + (line.size() <= 4 ? "\t" : "\n    \t") + o->help + "\n";
  }
  std::fputs(text.c_str(), out);
}

}  // namespace

std::string ConfigPathFromArgs(const std::vector<std::string>& args) {
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("-config") && !a.starts_with("--config")) continue;
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      path = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      path = args[i + 1];
    }
  }
  return path;
}

Result<void> ParseServerOptions(Configuration& cfg, const std::vector<std::string>& args, std::FILE* usage_out) {
  auto fail = [&](const std::string& msg) -> Result<void> {
    if (usage_out) {
      std::fputs((msg + "\n").c_str(), usage_out);
      PrintServerUsage(usage_out);
    }
    return Fail(msg);
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the options
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const ServerOption* opt = nullptr;
    for (const auto& o : ServerOptions())
      if (name == o.name) opt = &o;
    if (!opt) {
      if (name == "help" || name == "h") return fail("flag: help requested");
      return fail("flag provided but not defined: -" + name);
    }
    if (opt->is_bool) {
      if (auto r = opt->set(cfg, value.value_or("true")); !r)
        return fail("invalid boolean value " + Quote(*value) + " for -" + name + ": " + r.error().message);
      continue;
    }
    if (!value) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (auto r = opt->set(cfg, *value); !r)
      return fail("invalid value " + Quote(*value) + " for flag -" + name + ": " + r.error().message);
  }
  return {};
}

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
  } else {
    // A pipe only when it is the very pipe the process holds.
    struct stat held;
    bool same = own >= 0 && S_ISFIFO(opened.st_mode) && ::fstat(own, &held) == 0 && held.st_dev == opened.st_dev &&
                held.st_ino == opened.st_ino;
    result = same ? ReadAllOf(fd, path) : FileError(K::kNotAFile, NotAFile(path, opened.st_mode));
  }
  ::close(fd);
  return result;
}

namespace {

Result<void> LoadFile(Configuration& cfg, const std::string& path, bool allow_pipe) {
  std::string abs = AbsolutePath(path);
  auto text = ReadConfigFile(abs, allow_pipe);
  if (!text && text.error().kind == ConfigFileError::Kind::kStatus) {
    return Fail(Sprintf("Could not load configuration file %s. Please ensure that the file exists and is readable by "
                        "your user or group. %s",
                        path.c_str(), text.error().text.c_str()));
  }
  if (!text) return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), text.error().text.c_str()));
  return loadFromText(cfg, path, *text);
}

}  // namespace

Result<void> loadFromFile(Configuration& cfg, const std::string& path) { return LoadFile(cfg, path, true); }

Result<void> loadFromText(Configuration& cfg, const std::string& path, std::string_view text) {
  if (auto r = readWithMapInto(text, mapFromEnviron(environ), "VORLANPM", Bind(ConfigurationModel(), cfg)); !r)
    return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), r.error().message.c_str()));
  cfg.SetSourceFile(AbsolutePath(path));
  return {};
}

Result<void> Load(Configuration& cfg, bool require_file, bool ignore_command_line,
                  const std::vector<std::string>& args) {
  std::string path = ConfigPathFromArgs(args);
  if (path.empty()) {
    const char* env = std::getenv("VORLAN_PM_CONFIG");
    if (env) path = env;
  }
  return LoadPath(cfg, path, require_file, ignore_command_line, args);
}

namespace {

// Load's steps around the file: `read` fills `cfg` from the file named `path` ("" for none).
Result<void> LoadAround(Configuration& cfg, const std::string& path, bool require_file, bool ignore_command_line,
                        const std::vector<std::string>& args, const std::function<Result<void>()>& read) {
  cfg.touchLastReload();
  if (!path.empty()) {
    if (auto r = read(); !r) return r;
    log::Logger* logger = cfg.GetLogger() ? cfg.GetLogger() : log::DefaultLogger();
    logger->Infof("Loading server configuration from %s", path.c_str());
  } else if (require_file) {
    return Fail("No configuration loaded. Specify a configuration file using --config file.gcfg.");
  }
  if (!ignore_command_line) {
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (auto r = ParseServerOptions(cfg, rest, stderr); !r) return r;
  }
  locateEncryptedStrings(cfg);
  return {};
}

}  // namespace

Result<void> LoadPath(Configuration& cfg, const std::string& path, bool require_file, bool ignore_command_line,
                      const std::vector<std::string>& args) {
  return LoadAround(cfg, path, require_file, ignore_command_line, args, [&] { return loadFromFile(cfg, path); });
}

Result<void> InitConfigCLIFromText(const std::string& path, std::string_view text, log::Logger* logger) {
  return InstallLoaded(logger, [&](Configuration& cfg) {
    return LoadAround(cfg, path, true, true, {}, [&] { return loadFromText(cfg, path, text); });
  });
}

Result<std::shared_ptr<Configuration>> BuildLoaded(log::Logger* logger,
                                                   const std::function<Result<void>(Configuration&)>& load) {
  auto cfg = NewDefaultConfiguration();
  cfg->SetLogger(logger);
  if (auto r = load(*cfg); !r) return std::unexpected(r.error());
  cfg->Server.LauncherDir =
      cfg->Server.DataDir.empty() ? "launcher" : CleanPath(cfg->Server.DataDir + "/launcher");
  return cfg;
}

Result<void> InstallLoaded(log::Logger* logger, const std::function<Result<void>(Configuration&)>& load) {
  auto cfg = BuildLoaded(logger, load);
  if (!cfg) return std::unexpected(cfg.error());
  SetConfig(std::move(*cfg));
  return {};
}

void RegisterReloadCallback(std::function<void(std::shared_ptr<const Configuration>)> callback) {
  std::lock_guard lock(g_callbacks_mu);
  g_callbacks.push_back(std::move(callback));
}

Result<void> ReloadOnce() {
  auto current = GetConfig();
  if (!current) {
    ReportOnStderr("no configuration");
    return Fail("no configuration");
  }
  std::shared_ptr<Configuration> next;
  const std::string& source = current->SourceFile();
  if (source.empty()) {
    // Built from the defaults alone: there is nothing to read again.
    next = std::make_shared<Configuration>(*current);
    next->touchLastReload();
  } else {
    // Fresh defaults, so that values the file no longer sets go back to them and lists are not read twice.
    // A pipe was drained at start-up: reading it again would give an empty file, so only a file is re-read.
    auto loaded = BuildLoaded(current->GetLogger(), [&](Configuration& cfg) -> Result<void> {
      cfg.touchLastReload();
      if (auto r = LoadFile(cfg, source, /*allow_pipe=*/false); !r) return r;
      locateEncryptedStrings(cfg);
      return {};
    });
    if (!loaded) {
      ReportOnStderr("Error reloading configuration: " + loaded.error().message);
      return std::unexpected(loaded.error());
    }
    next = std::move(*loaded);
  }
  std::shared_ptr<const Configuration> installed = std::move(next);
  SetConfig(installed);
  std::lock_guard lock(g_callbacks_mu);
  for (const auto& cb : g_callbacks) std::thread([cb, installed] { cb(installed); }).detach();
  return {};
}

void StartReloadTask() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    // The task starts with every signal blocked, so that other signals and their handlers stay with the
    // command's own threads; this thread and every later one keep SIGHUP blocked for sigwait.
    sigset_t all, previous;
    sigfillset(&all);
    if (pthread_sigmask(SIG_BLOCK, &all, &previous) != 0) return;
    sigaddset(&previous, SIGHUP);
    std::thread task([set] {
      while (true) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0 || sig != SIGHUP) continue;
        (void)ReloadOnce();
      }
    });
    task.detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
}

}  // namespace kelvo::config
