#include "config/load.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "config/holder.h"
#include "config/model.h"
#include "config/reader.h"
#include "util/system_error.h"
#include "util/paths.h"
#include "util/strings.h"

namespace kelvo::config {
namespace {

std::mutex g_args_mu;
std::optional<std::vector<std::string>> g_test_args;

std::mutex g_callbacks_mu;
std::vector<std::function<void(std::shared_ptr<const Configuration>)>> g_callbacks;

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return CleanPath(path);
  return CleanPath(std::string(buf) + "/" + path);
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

std::vector<std::string> ProcessArgs() {
  {
    std::lock_guard lock(g_args_mu);
    if (g_test_args) return *g_test_args;
  }
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find('\0', i);
    if (j == std::string::npos) j = all.size();
    args.push_back(all.substr(i, j - i));
    i = j + 1;
  }
  return args;
}

void SetProcessArgsForTesting(std::vector<std::string> args) {
  std::lock_guard lock(g_args_mu);
  g_test_args = std::move(args);
}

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

Result<void> loadFromFile(Configuration& cfg, const std::string& path) {
  std::string abs = AbsolutePath(path);
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0)
    return Fail(Sprintf("Could not load configuration file %s. Please ensure that the file exists and is readable by "
                        "your user or group. %s",
                        path.c_str(), SystemError("stat", abs, errno).c_str()));
  if (auto r = ReadFileWithEnvInto(abs, "VORLANPM", Bind(ConfigurationModel(), cfg)); !r)
    return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), r.error().message.c_str()));
  cfg.SetSourceFile(abs);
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

Result<void> LoadPath(Configuration& cfg, const std::string& path, bool require_file, bool ignore_command_line,
                      const std::vector<std::string>& args) {
  cfg.touchLastReload();
  if (!path.empty()) {
    if (auto r = loadFromFile(cfg, path); !r) return r;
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

Result<void> InitConfigCLI(bool require_file, bool ignore_command_line, log::Logger* logger) {
  return InstallLoaded(logger, [&](Configuration& cfg) { return Load(cfg, require_file, ignore_command_line); });
}

Result<void> InitConfigCLIFromFile(const std::string& path, log::Logger* logger) {
  return InstallLoaded(logger, [&](Configuration& cfg) { return LoadPath(cfg, path, true, true, {}); });
}

Result<void> InstallLoaded(log::Logger* logger, const std::function<Result<void>(Configuration&)>& load) {
  auto cfg = NewDefaultConfiguration();
  cfg->SetLogger(logger);
  if (auto r = load(*cfg); !r) return r;
  cfg->Server.LauncherDir =
      cfg->Server.DataDir.empty() ? "launcher" : CleanPath(cfg->Server.DataDir + "/launcher");
  SetConfig(std::move(cfg));
  return {};
}

void RegisterReloadCallback(std::function<void(std::shared_ptr<const Configuration>)> callback) {
  std::lock_guard lock(g_callbacks_mu);
  g_callbacks.push_back(std::move(callback));
}

Result<void> ReloadOnce() {
  auto current = GetConfig();
  if (!current) return Fail("no configuration");
  auto copy = std::make_shared<Configuration>(*current);
  auto r = Load(*copy, false, false);
  if (!r) log::PlainPrintln("Error reloading configuration: " + r.error().message);
  std::shared_ptr<const Configuration> installed = copy;
  SetConfig(installed);
  std::lock_guard lock(g_callbacks_mu);
  for (const auto& cb : g_callbacks) std::thread([cb, installed] { cb(installed); }).detach();
  return r;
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
        if (!GetConfig()) {
          log::PlainPrintln("no configuration");
          return;
        }
        (void)ReloadOnce();
      }
    });
    task.detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
}

}  // namespace kelvo::config
