/*
 * Turns log calls into TEXT or JSON lines and sends them to standard output, standard error or
 * files. The printf-style helpers expand their message and call Write, which in LoggerImpl filters
 * by level, formats the record and passes the line to its output under a mutex. Loggers with
 * attached fields hold only their fields and forward to one shared LoggerImpl. OutputBuilder turns
 * configured destinations into a single combined output, and the factories use it to make the
 * process-wide default logger, which is created on first request and then kept. Debug regions and
 * the plain print functions work apart from the loggers.
 */
#include "log/logger.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <shared_mutex>
#include <stdexcept>

#include "log/types.h"
#include "platform/file.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"
#include "util/time_format.h"

namespace kelvo::log {
namespace {

// Matches exact upper-case text, so "warn" gives Info. Fatal and Panic cannot be chosen as a
// threshold, which is why records of those levels pass every filter set through this function.
Level ParseLevelOrInfo(std::string_view s) {
  if (s == "TRACE") return Level::Trace;
  if (s == "DEBUG") return Level::Debug;
  if (s == "WARN") return Level::Warn;
  if (s == "ERROR") return Level::Error;
  return Level::Info;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warning";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
    case Level::Panic:
      return "panic";
  }
  // Reached only for a value outside the enumeration.
  return "info";
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only letters, digits and - . _ / @ ^ + may stand bare in a TEXT line. A space or an equals sign
// forces quoting, since it would blur where a value ends. An empty value needs no quotes and
// leaves "name=".
bool NeedsQuoting(std::string_view v) {
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return true;
  }
  return false;
}

std::string TextValue(std::string_view v) {
  return NeedsQuoting(v) ? Quote(v) : std::string(v);
}

// Fields named like the record's own members keep their value under a "fields." prefix.
std::map<std::string, std::string> Resolve(const std::map<std::string, std::string>& fields) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : fields) {
    // These three names are taken by the record itself: a field "level" becomes "fields.level", so
    // it cannot replace the real level in JSON or appear twice in TEXT.
    bool clash = k == "time" || k == "level" || k == "msg";
    out[clash ? "fields." + k : k] = v;
  }
  return out;
}

class StdioOutput : public Output {
 public:
  explicit StdioOutput(FILE* f) : f_(f) {}
  void Write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), f_);
    // Flushing after each record means a line does not wait in the stdio buffer and get lost if
    // the process dies abruptly.
    std::fflush(f_);
  }

 private:
  // Borrowed, not closed here: it is the process's own stdout or stderr.
  FILE* f_;
};

class FdOutput : public Output {
 public:
  explicit FdOutput(platform::File file) : file_(std::move(file)) {}
  void Write(std::string_view line) override { (void)file_.WriteAll(line); }

 private:
  platform::File file_;
};

class OsFs : public FileSystem {
 public:
  bool Exists(const std::string& path) override {
    auto info = platform::PathInfo(path);
    if (info) return true;
    // Only "no such entry" and "a parent is not a directory" prove absence. Any other error, such
    // as a denied permission, counts as existing, so the later open reports the real reason.
    return info.error() != ENOENT && info.error() != ENOTDIR;
  }
  Result<std::shared_ptr<Output>> OpenAppend(const std::string& path) override {
    auto file = platform::File::Open(
        path, {.read = false, .write = true, .create = true, .append = true, .mode = 0600});
    if (!file) return Fail(SystemError("open", path, file.error()));
    return std::make_shared<FdOutput>(std::move(*file));
  }
  std::shared_ptr<Output> Stdout() override { return std::make_shared<StdioOutput>(stdout); }
  std::shared_ptr<Output> Stderr() override { return std::make_shared<StdioOutput>(stderr); }
};

// Keeping the slash in the cut makes "/app.log" yield the root rather than an empty text. A bare
// "app.log" gives the current directory.
std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

// A logger with fields attached; level, format and outputs are those of the underlying logger.
class FieldLogger : public Logger {
 public:
  FieldLogger(std::shared_ptr<LoggerImpl> base, std::map<std::string, std::string> fields)
      : base_(std::move(base)), fields_(std::move(fields)) {}
  void Write(Level level, std::string_view msg) override { base_->WriteWithFields(level, msg, fields_); }
  // Changes the shared logger, so the new level also applies to every other logger derived from
  // the same base. The same holds for the format and outputs below.
  void SetLevel(std::string_view level) override { base_->SetLevel(level); }
  void SetFormatter(std::string_view format) override { base_->SetFormatter(format); }
  void SetOutput(const std::vector<std::shared_ptr<Output>>& outputs) override { base_->SetOutput(outputs); }
  std::shared_ptr<Logger> WithField(const std::string& name, const std::string& value) override {
    // Works on a copy, so this logger keeps its own fields. The new logger points straight at the
    // base, so repeated calls build no chain.
    auto f = fields_;
    f[name] = value;
    return std::make_shared<FieldLogger>(base_, std::move(f));
  }
  std::shared_ptr<Logger> WithFields(const std::map<std::string, std::string>& fields) override {
    auto f = fields_;
    for (const auto& [k, v] : fields) f[k] = v;
    return std::make_shared<FieldLogger>(base_, std::move(f));
  }

 private:
  std::shared_ptr<LoggerImpl> base_;
  std::map<std::string, std::string> fields_;
};

// Guards g_factory and g_default.
std::shared_mutex g_mu;
LoggerFactory g_factory;
// Set once and not replaced afterwards, which keeps the raw pointers handed out by DefaultLogger
// usable.
std::shared_ptr<Logger> g_default;
thread_local bool g_creating = false;

// Guards g_regions apart from g_mu, so region checks do not contend with the creation of the
// default logger.
std::shared_mutex g_regions_mu;
std::set<ProductRegion> g_regions;

}  // namespace

MultiOutput::MultiOutput(const std::vector<std::shared_ptr<Output>>& outputs) {
  for (const auto& o : outputs) {
    // Nulls are dropped here, so Write can call each output without a check.
    if (!o) continue;
    if (auto* m = dynamic_cast<MultiOutput*>(o.get())) {
      // One level of unpacking is enough, because the nested object flattened its own list when it
      // was built. Duplicates are kept, and such an output gets each line twice.
      outputs_.insert(outputs_.end(), m->outputs_.begin(), m->outputs_.end());
    } else {
      outputs_.push_back(o);
    }
  }
}

void MultiOutput::Write(std::string_view line) {
  for (const auto& o : outputs_) o->Write(line);
}

// TEXT starts with time and level, then msg unless it is empty, then the fields sorted by name.
// With message "started" and a field msg=x the line ends in "level=info msg=started fields.msg=x".
// JSON keeps msg even when it is empty.
std::string FormatRecord(bool json, int64_t unix_millis, Level level, std::string_view msg,
                         const std::map<std::string, std::string>& fields) {
  auto resolved = Resolve(fields);
  std::string time = FormatLogStamp(unix_millis);
  if (json) {
    std::map<std::string, std::string> members = resolved;
    members["level"] = LevelName(level);
    members["msg"] = std::string(msg);
    members["time"] = time;
    json::Value obj = json::Value::object();
    for (const auto& [k, v] : members) obj[k] = v;
    return json::Encode(obj, 0) + "\n";
  }
  std::string line = "time=" + TextValue(time) + " level=" + LevelName(level);
  if (!msg.empty()) line += " msg=" + TextValue(msg);
  for (const auto& [k, v] : resolved) line += " " + k + "=" + TextValue(v);
  return line + "\n";
}

LoggerImpl::LoggerImpl(std::shared_ptr<Output> out, std::string_view level, std::string_view format)
    : level_(ParseLevelOrInfo(level)), json_(format == "JSON"), out_(std::move(out)) {}

void LoggerImpl::Write(Level level, std::string_view msg) {
  WriteWithFields(level, msg, {});
}

void LoggerImpl::WriteWithFields(Level level, std::string_view msg,
                                 const std::map<std::string, std::string>& fields) {
  // Filtering comes first, so a suppressed record costs no formatting.
  if (level < level_.load()) return;
  // Time is taken and the line built before the lock, to keep the locked part short. Two threads
  // can therefore write lines slightly out of time order.
  std::string line = FormatRecord(json_.load(), NowMillis(), level, msg, fields);
  {
    std::lock_guard lock(mu_);
    if (out_) out_->Write(line);
  }
  // Runs after the lock is released, so an exit handler that logs through this object can still
  // take the mutex.
  if (level == Level::Fatal) std::exit(1);
}

void LoggerImpl::SetLevel(std::string_view level) {
  level_ = ParseLevelOrInfo(level);
}
void LoggerImpl::SetFormatter(std::string_view format) {
  // Any text but the exact "JSON" selects TEXT.
  json_ = format == "JSON";
}

void LoggerImpl::SetOutput(const std::vector<std::shared_ptr<Output>>& outputs) {
  // Combined outside the lock; the swap below then waits for a write in progress. An empty list
  // leaves an output that discards each record.
  auto combined = std::make_shared<MultiOutput>(outputs);
  std::lock_guard lock(mu_);
  out_ = std::move(combined);
}

std::shared_ptr<Logger> LoggerImpl::WithField(const std::string& name, const std::string& value) {
  // shared_from_this needs this object to be owned by a shared_ptr, as NewLoggerImpl arranges. On
  // a stack object it throws std::bad_weak_ptr.
  return std::make_shared<FieldLogger>(shared_from_this(), std::map<std::string, std::string>{{name, value}});
}

std::shared_ptr<Logger> LoggerImpl::WithFields(const std::map<std::string, std::string>& fields) {
  return std::make_shared<FieldLogger>(shared_from_this(), fields);
}

void LoggerImpl::OnConfigReload(std::string_view level) {
  // Parsed levels are compared, not texts: at INFO an unknown text also parses to Info, so nothing
  // changes and nothing is reported.
  Level next = ParseLevelOrInfo(level);
  if (next == level_.load()) return;
  level_ = next;
  // A string_view need not end in a zero byte, so its length is passed along.
  Infof("Logging level changed to %.*s", static_cast<int>(level.size()), level.data());
}

Result<std::shared_ptr<LoggerImpl>> NewLoggerImpl(const std::vector<OutputDest>& destinations,
                                                  std::string_view level, std::string_view format,
                                                  const OutputBuilder& builder) {
  auto out = builder.Build(destinations);
  if (!out) return std::unexpected(out.error());
  return std::make_shared<LoggerImpl>(*out, level, format);
}

std::string LogCategory::Text() const {
  // Everything is lowered first, then the first letter after each space is raised: "SERVER Logs"
  // becomes "server logs" and then "Server Logs".
  std::string text = ToLower(name + " Logs");
  bool start = true;
  for (char& c : text) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return text;
}

FileSystem& OsFileSystem() {
  static OsFs fs;
  return fs;
}

Result<std::shared_ptr<Output>> OutputBuilder::Build(const std::vector<OutputDest>& destinations) const {
  FileSystem& f = fs ? *fs : OsFileSystem();
  // The default logger is looked up only when a notice is really sent. Standard streams send none,
  // so the built-in factories can build their output without asking for the logger they are
  // creating.
  auto note = [this]() -> Logger& { return notices ? *notices : *DefaultLogger(); };
  std::vector<std::shared_ptr<Output>> outs;
  for (const auto& d : destinations) {
    if (d.type == "STDOUT") {
      outs.push_back(f.Stdout());
      continue;
    }
    if (d.type == "STDERR" || d.type == "DEFAULT") {
      outs.push_back(f.Stderr());
      continue;
    }
    if (d.type != "FILE") {
      // An unknown type fails the whole build; files opened for earlier destinations are released
      // with the list.
      return Fail(
          Sprintf("The output %s provided for the logging output configuration field isn't supported.",
                  Quote(d.type).c_str()));
    }
    bool fallback = false;
    if (TrimSpace(d.path).empty()) {
      note().Warnf("Logging output is set to FILE, but no path was provided.");
      fallback = true;
    } else {
      std::string dir = DirOf(d.path);
      // A missing directory is an error with no fallback, unlike an empty path or a failed open,
      // which both go on to the default file.
      if (!f.Exists(dir)) {
        return Fail(
            Sprintf("The specified logs destination directory %s does not exist.", Quote(dir).c_str()));
      }
      auto file = f.OpenAppend(d.path);
      if (file) {
        note().Infof("Using file %s to store %s.", d.path.c_str(), category.Text().c_str());
        outs.push_back(*file);
      } else {
        note().Errorf("Not possible to open the logging file %s. Error: %s.", Quote(d.path).c_str(),
                      file.error().message.c_str());
        fallback = true;
      }
    }
    if (fallback) {
      note().Infof("Attempting to use default logging file %s", Quote(default_file).c_str());
      // Uses the builder's own default file. A failure here ends the build, since there is no
      // further fallback.
      auto file = f.OpenAppend(default_file);
      if (!file) {
        return Fail(Sprintf("Not possible to open the default logging file %s. Error: %s.",
                            default_file.c_str(), file.error().message.c_str()));
      }
      outs.push_back(*file);
    }
  }
  return std::make_shared<MultiOutput>(outs);
}

// Declares ap and m in the calling function's scope, so it can be used once per function, and
// Panicf can read m afterwards. The message is expanded even when the level later suppresses it.
#define KELVO_LOGF(level)            \
  va_list ap;                        \
  va_start(ap, fmt);                 \
  std::string m = VSprintf(fmt, ap); \
  va_end(ap);                        \
  Write(level, m)

void Logger::Tracef(const char* fmt, ...) {
  KELVO_LOGF(Level::Trace);
}
void Logger::Debugf(const char* fmt, ...) {
  KELVO_LOGF(Level::Debug);
}
void Logger::Infof(const char* fmt, ...) {
  KELVO_LOGF(Level::Info);
}
void Logger::Logf(const char* fmt, ...) {
  KELVO_LOGF(Level::Info);
}
void Logger::Warnf(const char* fmt, ...) {
  KELVO_LOGF(Level::Warn);
}
void Logger::Errorf(const char* fmt, ...) {
  KELVO_LOGF(Level::Error);
}
void Logger::Fatalf(const char* fmt, ...) {
  KELVO_LOGF(Level::Fatal);
  // LoggerImpl has already exited inside Write; this keeps the no-return promise for any other
  // Logger whose Write comes back.
  std::exit(1);
}
void Logger::Fatal(std::string_view msg) {
  Write(Level::Fatal, msg);
  std::exit(1);
}
void Logger::Panicf(const char* fmt, ...) {
  KELVO_LOGF(Level::Panic);
  // Write returns for Panic, as only Fatal exits there, so the throw is reached and carries the
  // expanded message.
  throw std::runtime_error(m);
}

// Takes effect only if called before the default logger is first created, since the factory is not
// consulted again.
void RegisterDefaultLoggerFactory(LoggerFactory factory) {
  std::unique_lock lock(g_mu);
  g_factory = std::move(factory);
}

Logger* DefaultLogger() {
  {
    std::shared_lock lock(g_mu);
    if (g_default) return g_default.get();
  }
  // A factory whose output builder reports through the default logger would otherwise wait on itself.
  if (g_creating) {
    static auto bootstrap = std::make_shared<LoggerImpl>(OsFileSystem().Stderr(), "INFO", "TEXT");
    return bootstrap.get();
  }
  std::unique_lock lock(g_mu);
  // Checked again because another thread may have created the logger between the release of the
  // shared lock and this one.
  if (!g_default) {
    g_creating = true;
    auto made = g_factory ? g_factory() : LibraryLoggerFactory()();
    g_creating = false;
    if (!made) {
      // Exiting runs handlers on this thread, and one that asks for the default logger would block
      // on a lock still held here.
      lock.unlock();
      PlainFatal(made.error().message);
    }
    g_default = *made;
  }
  return g_default.get();
}

namespace {
LoggerFactory FactoryFor(const char* level) {
  // Captures just the pointer, so the text must outlive the factory; the callers pass string
  // literals.
  return [level]() -> Result<std::shared_ptr<Logger>> {
    OutputBuilder builder;
    auto made = NewLoggerImpl({OutputDest{"STDOUT", "", ""}}, level, "TEXT", builder);
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<Logger>(*made);
  };
}
}  // namespace

LoggerFactory LibraryLoggerFactory() {
  return FactoryFor("INFO");
}
LoggerFactory ToolLoggerFactory() {
  return FactoryFor("WARN");
}

LoggerOptions SystemLogOptions(std::string_view system_log, std::string_view level, std::string_view format) {
  LoggerOptions opts;
  opts.level = std::string(level);
  opts.format = std::string(format);
  // "DEFAULT" here means the default log file, whereas a destination of type "DEFAULT" means
  // standard error to OutputBuilder.
  if (system_log == "DEFAULT") {
    opts.destinations.push_back(OutputDest{"FILE", kDefaultLogFile, kDefaultLogFile});
    return opts;
  }
  auto parsed = ParseLogOutputType(system_log);
  // Text that is no known output type is taken as a file path: "/tmp/a.log" gives FILE with that
  // path, while "stdout" gives STDOUT with none.
  std::string type = parsed ? *parsed : "FILE";
  std::string path = type == "FILE" ? std::string(system_log) : "";
  opts.destinations.push_back(OutputDest{type, path, kDefaultLogFile});
  return opts;
}

void InitDebugLogs(const std::vector<ProductRegion>& regions) {
  // Built before locking, so readers wait only for the swap. Zeros and repeats vanish: {3, 0, 3}
  // leaves {3}, and region 0 is never enabled.
  std::set<ProductRegion> next;
  for (ProductRegion r : regions) {
    if (r != 0) next.insert(r);
  }
  std::unique_lock lock(g_regions_mu);
  g_regions = std::move(next);
}

bool DebugEnabled(ProductRegion region) {
  std::shared_lock lock(g_regions_mu);
  return g_regions.count(region) > 0;
}

void PlainPrintln(std::string_view line) {
  std::string s(line);
  // A message that already ends its line gets no second line end.
  if (s.empty() || s.back() != '\n') s += '\n';
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// The message goes to standard output, not standard error, and is flushed before the exit.
void PlainFatal(std::string_view line) {
  PlainPrintln(line);
  std::exit(1);
}

}  // namespace kelvo::log
