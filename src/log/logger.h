#pragma once
// The structured logger: levels, TEXT or JSON line layouts, attached fields, one or more outputs.
// Records may be written from several threads; writes to the outputs are serialised and the level is atomic.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/strings.h"

namespace kelvo::log {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic };

// Where formatted records go. Write receives one whole line including its line feed; failures are ignored
// because there is nowhere left to report them.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view line) = 0;
};

// Passes every line to each of its outputs in order. Nested multi-outputs are flattened on construction.
class MultiOutput : public Output {
 public:
  explicit MultiOutput(const std::vector<std::shared_ptr<Output>>& outputs);
  void Write(std::string_view line) override;
  const std::vector<std::shared_ptr<Output>>& Outputs() const { return outputs_; }

 private:
  std::vector<std::shared_ptr<Output>> outputs_;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one record when the level lets it through. Fatal ends the process with status 1 after writing.
  virtual void Write(Level level, std::string_view msg) = 0;
  virtual void SetLevel(std::string_view level) = 0;       // not one of the five levels: INFO
  virtual void SetFormatter(std::string_view format) = 0;  // not exactly "JSON": TEXT
  // Every record goes to all of `outputs`; multi-outputs among them are flattened.
  virtual void SetOutput(const std::vector<std::shared_ptr<Output>>& outputs) = 0;
  // A later value for the same name replaces the earlier one. The result shares level, format and outputs.
  virtual std::shared_ptr<Logger> WithField(const std::string& name, const std::string& value) = 0;
  virtual std::shared_ptr<Logger> WithFields(const std::map<std::string, std::string>& fields) = 0;

  void Tracef(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Debugf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Infof(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Logf(const char* fmt, ...) KELVO_PRINTF(2, 3);  // at INFO
  void Warnf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Errorf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  [[noreturn]] void Fatalf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  [[noreturn]] void Fatal(std::string_view msg);
  // Writes, then throws std::runtime_error with the message.
  [[noreturn]] void Panicf(const char* fmt, ...) KELVO_PRINTF(2, 3);
};

// A short upper-case name of what a logger is for; Text() is its display form ("SERVER" -> "Server Logs").
struct LogCategory {
  std::string name;
  std::string Text() const;
};

// One destination: type "STDOUT", "STDERR", "DEFAULT" (standard error) or "FILE" with a path.
struct OutputDest {
  OutputDest(std::string t, std::string p = "", std::string d = "")
      : type(std::move(t)), path(std::move(p)), default_file(std::move(d)) {}
  std::string type;
  std::string path;
  std::string default_file;  // informational; the builder falls back to its own default file
};

struct LoggerOptions {
  std::vector<OutputDest> destinations;
  std::string level;
  std::string format;
};

inline constexpr const char* kDefaultLogFile = "/var/log/vorlan/vorlan-pm/vorlan-pm.log";

// The world the output builder touches; the real one uses the operating system.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool Exists(const std::string& path) = 0;  // false only when the path is certainly absent
  // Opens for appending, creating the file with mode 0600; the error is the system's text.
  virtual Result<std::shared_ptr<Output>> OpenAppend(const std::string& path) = 0;
  virtual std::shared_ptr<Output> Stdout() = 0;
  virtual std::shared_ptr<Output> Stderr() = 0;
};
FileSystem& OsFileSystem();

// Builds one writer from destinations. Notices ("Using file ...", fallbacks) go to `notices`, or to the
// default logger when it is null.
struct OutputBuilder {
  LogCategory category{"SERVER"};
  std::string default_file = kDefaultLogFile;
  FileSystem* fs = nullptr;  // null: the operating system
  Logger* notices = nullptr;

  Result<std::shared_ptr<Output>> Build(const std::vector<OutputDest>& destinations) const;
};

class LoggerImpl : public Logger, public std::enable_shared_from_this<LoggerImpl> {
 public:
  LoggerImpl(std::shared_ptr<Output> out, std::string_view level, std::string_view format);

  void Write(Level level, std::string_view msg) override;
  void SetLevel(std::string_view level) override;
  void SetFormatter(std::string_view format) override;
  void SetOutput(const std::vector<std::shared_ptr<Output>>& outputs) override;
  std::shared_ptr<Logger> WithField(const std::string& name, const std::string& value) override;
  std::shared_ptr<Logger> WithFields(const std::map<std::string, std::string>& fields) override;

  // Applies `level` when it differs from the current one and then reports the change at INFO.
  void OnConfigReload(std::string_view level);

  Level CurrentLevel() const { return level_.load(); }
  void WriteWithFields(Level level, std::string_view msg, const std::map<std::string, std::string>& fields);

 private:
  std::atomic<Level> level_;
  std::atomic<bool> json_;
  std::mutex mu_;  // guards out_ and serialises writes
  std::shared_ptr<Output> out_;
};

Result<std::shared_ptr<LoggerImpl>> NewLoggerImpl(const std::vector<OutputDest>& destinations,
                                                  std::string_view level, std::string_view format,
                                                  const OutputBuilder& builder);

// One formatted record line (with its line feed), as LoggerImpl writes it; exposed for tests.
std::string FormatRecord(bool json, int64_t unix_millis, Level level, std::string_view msg,
                         const std::map<std::string, std::string>& fields);

using LoggerFactory = std::function<Result<std::shared_ptr<Logger>>()>;

// The process-wide default logger, created on first use by the registered factory (under a lock).
// A factory error is written through the plain process logger and ends the process with status 1.
Logger* DefaultLogger();
void RegisterDefaultLoggerFactory(LoggerFactory factory);

// The library's own factory: category SERVER, STDOUT, INFO, TEXT.
LoggerFactory LibraryLoggerFactory();
// The command-line tool's factory: category SERVER, STDOUT, WARN, TEXT.
LoggerFactory ToolLoggerFactory();

// The server's [Logging] keys as logger options: SystemLog, SystemLogLevel, SystemLogFormat.
LoggerOptions SystemLogOptions(std::string_view system_log, std::string_view level, std::string_view format);

// Debug regions: small positive numbers; 0 is no region. The set is replaced as a whole under its own
// read-write lock.
using ProductRegion = int;
void InitDebugLogs(const std::vector<ProductRegion>& regions);
bool DebugEnabled(ProductRegion region);

// The plain process logger: bare lines on standard output; a line end is added unless the message has one.
void PlainPrintln(std::string_view line);
[[noreturn]] void PlainFatal(std::string_view line);

}  // namespace kelvo::log
