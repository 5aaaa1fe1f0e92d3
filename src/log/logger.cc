#include "log/logger.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace kelvo::log {
namespace {

Level ParseLevelOrInfo(std::string_view s) {
  if (s == "TRACE") return Level::Trace;
  if (s == "DEBUG") return Level::Debug;
  if (s == "WARN") return Level::Warn;
  if (s == "ERROR") return Level::Error;
  return Level::Info;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    case Level::Panic: return "panic";
  }
  return "info";
}

std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

bool NeedsQuoting(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return true;
  }
  return false;
}

std::string Quote(std::string_view v) {
  if (!NeedsQuoting(v)) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Minimal TEXT logger on standard output; the full logger replaces this.
class SimpleLogger : public Logger, public std::enable_shared_from_this<SimpleLogger> {
 public:
  explicit SimpleLogger(Level level) : level_(level) {}
  void Write(Level level, std::string_view msg) override {
    if (level < level_.load()) return;
    std::string line = "time=\"" + Timestamp() + "\" level=" + LevelName(level);
    if (!msg.empty()) line += " msg=" + Quote(msg);
    line += '\n';
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (level == Level::Fatal) std::exit(1);
  }
  void SetLevel(std::string_view level) override { level_ = ParseLevelOrInfo(level); }
  void SetFormatter(std::string_view) override {}
  std::shared_ptr<Logger> WithField(const std::string&, const std::string&) override { return shared_from_this(); }
  std::shared_ptr<Logger> WithFields(const std::map<std::string, std::string>&) override {
    return shared_from_this();
  }

 private:
  std::atomic<Level> level_;
  std::mutex mu_;
};

std::shared_mutex g_mu;
LoggerFactory g_factory;
std::shared_ptr<Logger> g_default;

}  // namespace

#define KELVO_LOGF(level)        \
  va_list ap;                    \
  va_start(ap, fmt);             \
  std::string m = VSprintf(fmt, ap); \
  va_end(ap);                    \
  Write(level, m)

void Logger::Tracef(const char* fmt, ...) { KELVO_LOGF(Level::Trace); }
void Logger::Debugf(const char* fmt, ...) { KELVO_LOGF(Level::Debug); }
void Logger::Infof(const char* fmt, ...) { KELVO_LOGF(Level::Info); }
void Logger::Logf(const char* fmt, ...) { KELVO_LOGF(Level::Info); }
void Logger::Warnf(const char* fmt, ...) { KELVO_LOGF(Level::Warn); }
void Logger::Errorf(const char* fmt, ...) { KELVO_LOGF(Level::Error); }
void Logger::Fatalf(const char* fmt, ...) {
  KELVO_LOGF(Level::Fatal);
  std::exit(1);
}
void Logger::Fatal(std::string_view msg) {
  Write(Level::Fatal, msg);
  std::exit(1);
}
void Logger::Panicf(const char* fmt, ...) {
  KELVO_LOGF(Level::Panic);
  throw std::runtime_error(m);
}

void RegisterDefaultLoggerFactory(LoggerFactory factory) {
  std::unique_lock lock(g_mu);
  g_factory = std::move(factory);
}

Logger* DefaultLogger() {
  {
    std::shared_lock lock(g_mu);
    if (g_default) return g_default.get();
  }
  std::unique_lock lock(g_mu);
  if (!g_default) {
    auto made = g_factory ? g_factory() : Result<std::shared_ptr<Logger>>(std::make_shared<SimpleLogger>(Level::Info));
    if (!made) {
      lock.unlock();
      PlainFatal(made.error().message);
    }
    g_default = *made;
  }
  return g_default.get();
}

LoggerFactory ToolLoggerFactory() {
  return [] { return Result<std::shared_ptr<Logger>>(std::make_shared<SimpleLogger>(Level::Warn)); };
}

void PlainPrintln(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PlainFatal(std::string_view line) {
  PlainPrintln(line);
  std::exit(1);
}

}  // namespace kelvo::log
