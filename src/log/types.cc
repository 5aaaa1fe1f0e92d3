/*
 * Checks configuration texts against short fixed lists and returns the list's own spelling, with
 * one shared helper doing the matching.
 */
#include "log/types.h"

#include <initializer_list>

#include "util/strings.h"

namespace kelvo::log {
namespace {

Result<std::string> ParseOneOf(std::string_view text, std::initializer_list<const char*> allowed,
                               const char* type) {
  std::string list;
  for (const char* a : allowed) {
    // Returns the list entry instead of the input, so "json" comes back as "JSON" and callers can
    // compare exactly.
    if (EqualFold(text, a)) return std::string(a);
    // Gathers the entries passed so far; after a full miss it holds them all, as in "JSON TEXT",
    // for the error.
    list += list.empty() ? "" : " ";
    list += a;
  }
  return Fail(Sprintf("invalid %s value '%.*s'. Allowed values are [%s]", type, static_cast<int>(text.size()),
                      text.data(), list.c_str()));
}

}  // namespace

Result<std::string> ParseLogLevel(std::string_view text) {
  return ParseOneOf(text, {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"}, "Log Level");
}
Result<std::string> ParseLogFormat(std::string_view text) {
  return ParseOneOf(text, {"JSON", "TEXT"}, "Format");
}
Result<std::string> ParseLogOutputType(std::string_view text) {
  return ParseOneOf(text, {"STDOUT", "FILE", "STDERR"}, "LogOutputType");
}

}  // namespace kelvo::log
