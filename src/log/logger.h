#pragma once
// The structured logger: levels, TEXT or JSON line layouts, attached fields, one or more outputs.
// Records may be written from several threads; writes to the outputs are serialised.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/strings.h"

namespace kelvo::log {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic };

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one record when the level lets it through. Fatal ends the process with status 1 after writing.
  virtual void Write(Level level, std::string_view msg) = 0;
  virtual void SetLevel(std::string_view level) = 0;    // not one of the five levels: INFO
  virtual void SetFormatter(std::string_view format) = 0;  // not exactly "JSON": TEXT
  virtual std::shared_ptr<Logger> WithField(const std::string& name, const std::string& value) = 0;
  virtual std::shared_ptr<Logger> WithFields(const std::map<std::string, std::string>& fields) = 0;

  void Tracef(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Debugf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Infof(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Logf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Warnf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  void Errorf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  [[noreturn]] void Fatalf(const char* fmt, ...) KELVO_PRINTF(2, 3);
  [[noreturn]] void Fatal(std::string_view msg);
  [[noreturn]] void Panicf(const char* fmt, ...) KELVO_PRINTF(2, 3);
};

using LoggerFactory = std::function<Result<std::shared_ptr<Logger>>()>;

// The process-wide default logger, created on first use by the registered factory (under a lock).
// A factory error is written through the plain process logger and ends the process with status 1.
Logger* DefaultLogger();
void RegisterDefaultLoggerFactory(LoggerFactory factory);

// The command-line tool's factory: category SERVER, STDOUT, WARN, TEXT.
LoggerFactory ToolLoggerFactory();

// The plain process logger: bare lines on standard output.
void PlainPrintln(std::string_view line);
[[noreturn]] void PlainFatal(std::string_view line);

}  // namespace kelvo::log
