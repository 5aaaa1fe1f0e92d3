/*
 * Holds settings for observing the server as plain data without behaviour. Switches start as false
 * and numbers as zero, so a default-constructed record enables nothing until defaults and keys are
 * applied.
 */
#pragma once
// Looking inside the server: metrics, tracing, debugging and logging.
#include <cstdint>
#include <string>

#include "config/values.h"

namespace kelvo::config {

struct MetricsSection {
  bool Enabled = false;
  std::string Listen;
  Duration ReadTimeout;
  Duration WriteTimeout;
};

struct TracingSection {
  bool Enabled = false;
  bool LogSpans = false;
  std::string Type;
  double Param = 0;
};

struct DebugSection {
  std::string DetectLeaks;
  DebugLogType Log;
  bool LogHeaders = false;
  bool Goroutines = false;
  bool Stacks = false;
  bool UiNoCache = false;
  // This listener has its own address and timeouts, independent of those in MetricsSection.
  std::string Listen;
  int64_t Mutex = 0;
  Duration ReadTimeout;
  Duration WriteTimeout;
  Duration GoroutineDumpInterval;
  bool FatalUnexpectedRecursion = false;
};

struct LoggingSection {
  bool Enabled = false;
  std::string SystemLog;
  LogLevel SystemLogLevel;
  LogFormat SystemLogFormat;
};

}  // namespace kelvo::config
