#pragma once
// Log level, output format and output type as configuration texts. Each parses ignoring letter case and
// yields its canonical upper-case form, or the error "invalid <Type> value '<text>'. Allowed values are
// [..]".
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvo::log {

Result<std::string> ParseLogLevel(std::string_view text);       // TRACE DEBUG INFO WARN ERROR
Result<std::string> ParseLogFormat(std::string_view text);      // JSON TEXT
Result<std::string> ParseLogOutputType(std::string_view text);  // STDOUT FILE STDERR

}  // namespace kelvo::log
