/*
 * Reads a configuration file, fills a fresh configuration from its text and the environment, and
 * publishes it only once loading has succeeded. The path is checked first, opened without blocking
 * and checked again on the open descriptor, with a size limit on what is read. Read failures carry
 * a kind, which the loading step uses to choose the message for the user. A walk over the model's
 * keys then gives the encrypted texts their locations.
 */
#include "config/load.h"

#include <cerrno>

#include "config/model.h"
#include "config/reader.h"
#include "platform/file.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::config {
namespace {

// How long a pipe given as configuration file may stay silent before its writer counts as stuck.
constexpr int kPipeSilenceMs = 10000;

// If the working directory cannot be determined, the result is the cleaned relative path, so
// callers cannot count on an absolute one.
std::string AbsolutePath(const std::string& path) {
  if (platform::IsAbsolutePath(path)) return CleanPath(path);
  auto cwd = platform::CurrentDirectory();
  if (!cwd) return CleanPath(path);
  return CleanPath(*cwd + "/" + path);
}

std::string NotAFile(const std::string& path, platform::FileKind kind) {
  using platform::FileKind;
  // A pipe named through one of the process's descriptors is "a pipe"; any other is "a named
  // pipe".
  const char* what = kind == FileKind::kCharDevice    ? "a character device"
                     : kind == FileKind::kBlockDevice ? "a block device"
                     : kind == FileKind::kSocket      ? "a socket"
                     : kind == FileKind::kFifo
                         ? (platform::DescriptorNamedBy(path) >= 0 ? "a pipe" : "a named pipe")
                         : "a special file";
  return path + " is " + what + ", not a regular file";
}

// errnum stays 0 for failures that no system call reported, such as a file over the size limit.
std::unexpected<ConfigFileError> FileError(ConfigFileError::Kind kind, std::string text, int errnum = 0) {
  return std::unexpected(ConfigFileError{kind, errnum, std::move(text)});
}

// The system's error `op` on `path`.
std::unexpected<ConfigFileError> SystemFailure(ConfigFileError::Kind kind, std::string_view op,
                                               const std::string& path, int e) {
  return FileError(kind, kelvo::SystemError(op, path, e), e);
}

std::string TooLarge(const std::string& path) {
  return Sprintf("read %s: file too large for a configuration file (more than %llu bytes)", path.c_str(),
                 static_cast<unsigned long long>(kMaxConfigBytes));
}

// Reads `fd` to its end; a descriptor without data waits in poll, at most kPipeSilenceMs at a time.
std::expected<std::string, ConfigFileError> ReadAllOf(platform::File& file, const std::string& path) {
  using K = ConfigFileError::Kind;
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = file.Read(buf, sizeof buf);
    if (n && *n > 0) {
      data.append(buf, *n);
      // Checked after each chunk, because a pipe has no size to test beforehand and a regular file
      // can grow while being read. The excess held in memory is at most one buffer.
      if (data.size() > kMaxConfigBytes) return FileError(K::kRead, TooLarge(path));
      continue;
    }
    // A successful read of zero bytes is the end of the input.
    if (n) return data;
    if (n.error() != EAGAIN && n.error() != EWOULDBLOCK)
      return SystemFailure(K::kRead, "read", path, n.error());
    // Each gap gets a full new wait, so this bounds silence and not total time: a writer sending
    // one byte every 9 seconds is still served.
    auto ready = file.WaitReadable(kPipeSilenceMs);
    // An interrupted wait is no failure; the loop goes back to reading.
    if (!ready && ready.error() != EINTR) return SystemFailure(K::kRead, "poll", path, ready.error());
    if (ready && !*ready) {
      return FileError(K::kRead, Sprintf("read %s: nothing came through the pipe for %d seconds",
                                         path.c_str(), kPipeSilenceMs / 1000));
    }
  }
}

template <class E>
void SetLocation(E& e, const std::string& loc) {
  // Takes the first form the type offers, a setter before either field spelling. A type with none
  // of them compiles and is left unchanged.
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
      // This comparison is what makes the casts below valid, since the model hands out untyped
      // addresses.
      if (k.value_type != typeid(EncryptedString)) continue;
      if (!sec.keyed) {
        f(*static_cast<EncryptedString*>(k.address(sec.plain(&cfg))), sec.name + "." + k.name);
        continue;
      }
      // One location for each member name, for example Section["a"].Key and Section["b"].Key.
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
  // A default-constructed configuration, so members that a file would add to keyed sections are
  // not in the list.
  Configuration probe;
  std::vector<std::string> out;
  ForEachEncrypted(probe, [&](EncryptedString&, const std::string& loc) { out.push_back(loc); });
  return out;
}

std::expected<std::string, ConfigFileError> ReadConfigFile(const std::string& path, bool allow_pipe) {
  using K = ConfigFileError::Kind;
  // The type is checked before opening: opening a device can have effects of its own.
  using platform::FileKind;
  auto st = platform::PathInfo(path);
  if (!st) return SystemFailure(K::kStatus, "stat", path, st.error());
  // A directory fails as reading it would, and so keeps the message of a file that cannot be read.
  if (st->kind == FileKind::kDirectory)
    return FileError(K::kRead, kelvo::SystemError("read", path, EISDIR), EISDIR);
  int own = st->kind == FileKind::kFifo && allow_pipe ? platform::DescriptorNamedBy(path) : -1;
  // own is non-negative only for a permitted pipe that the path names through a descriptor, so
  // other special files stop here, before being opened.
  if (st->kind != FileKind::kRegular && own < 0) return FileError(K::kNotAFile, NotAFile(path, st->kind));
  // Non-blocking, so that whatever replaced the file since the status query cannot make open or read wait.
  auto file = platform::File::Open(path, {.nonblocking = true});
  if (!file) return SystemFailure(K::kRead, "open", path, file.error());
  // Asked of the open descriptor, because the path may have come to name something else since the
  // first check. The decisions below rest on this answer.
  auto opened = file->Info();
  if (!opened) return SystemFailure(K::kRead, "stat", path, opened.error());
  if (opened->kind == FileKind::kRegular) {
    if (opened->size > kMaxConfigBytes) return FileError(K::kRead, TooLarge(path));
    return ReadAllOf(*file, path);
  }
  if (opened->kind == FileKind::kDirectory)
    return FileError(K::kRead, kelvo::SystemError("read", path, EISDIR), EISDIR);
  // A pipe only when it is the very pipe the process holds.
  auto held = own >= 0 ? platform::File::Standard(own).Info()
                       : platform::Sys<platform::FileInfo>(std::unexpected(EBADF));
  // If the path was a regular file at first and is a pipe now, own is -1, held is the EBADF error,
  // and the pipe is refused.
  bool same = held && opened->kind == FileKind::kFifo && held->SameFile(*opened);
  return same ? ReadAllOf(*file, path) : FileError(K::kNotAFile, NotAFile(path, opened->kind));
}

Result<void> loadFromFile(Configuration& cfg, const std::string& path, const EnvMap& env, bool allow_pipe,
                          const Calendar* calendar) {
  // The file is opened by its absolute path, while messages show the path as the caller gave it.
  auto text = ReadConfigFile(AbsolutePath(path), allow_pipe);
  // Only a failed status query brings the advice about existence and permissions; later failures
  // concern a path that was found.
  if (!text && text.error().kind == ConfigFileError::Kind::kStatus) {
    return Fail(
        Sprintf("Could not load configuration file %s. Please ensure that the file exists and is readable by "
                "your user or group. %s",
                path.c_str(), text.error().text.c_str()));
  }
  if (!text)
    return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), text.error().text.c_str()));
  return loadFromText(cfg, path, *text, env, calendar);
}

Result<void> loadFromText(Configuration& cfg, const std::string& path, std::string_view text,
                          const EnvMap& env, const Calendar* calendar) {
  // The keys are bound to cfg itself, so after an error it may be partly filled and should be
  // discarded, as BuildLoaded does.
  if (auto r = readWithMapInto(text, env, "VORLANPM", Bind(ConfigurationModel(), cfg, calendar)); !r)
    return Fail(Sprintf("Could not load configuration file %s. %s", path.c_str(), r.error().message.c_str()));
  cfg.SetSourceFile(AbsolutePath(path));
  return {};
}

Result<std::shared_ptr<Configuration>> BuildLoaded(const EnvMap& env, log::Logger* logger,
                                                   const std::function<Result<void>(Configuration&)>& fill) {
  auto cfg = NewDefaultConfiguration(env);
  cfg->SetLogger(logger);
  // fill works on top of the defaults and with the logger already set; if it fails, the new
  // configuration is dropped.
  if (auto r = fill(*cfg); !r) return std::unexpected(r.error());
  // Derived after fill, because loading can change DataDir: "/data" leads to "/data/launcher". An
  // empty DataDir gives the relative "launcher", where plain joining would point at the root
  // directory.
  cfg->Server.LauncherDir =
      cfg->Server.DataDir.empty() ? "launcher" : CleanPath(cfg->Server.DataDir + "/launcher");
  return cfg;
}

Result<void> InitConfigCLIFromText(Holder& holder, const std::string& path, std::string_view text,
                                   const EnvMap& env, log::Logger* logger, const Calendar* calendar) {
  auto cfg = BuildLoaded(env, logger, [&](Configuration& c) -> Result<void> {
    c.touchLastReload();
    if (auto r = loadFromText(c, path, text, env, calendar); !r) return r;
    // Reached only after the text was applied, so a failed load does not log this line. A null
    // logger is replaced by the default one for this message only.
    log::Logger* l = c.GetLogger() ? c.GetLogger() : log::DefaultLogger();
    l->Infof("Loading server configuration from %s", path.c_str());
    // Has to follow loading, as keyed members created from the text would otherwise have no
    // location in their notice.
    locateEncryptedStrings(c);
    return {};
  });
  if (!cfg) return std::unexpected(cfg.error());
  // On an error above, the holder keeps the configuration it had.
  holder.SetConfig(std::move(*cfg));
  return {};
}

}  // namespace kelvo::config
