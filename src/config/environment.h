#pragma once
// What the configuration layer takes from the process, always through its caller: the environment as a
// snapshot, and a sink for the messages it has to show. Nothing in this layer reads the process environment
// or writes to the process's streams itself, so a caller (a test, say) decides both.
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kelvo::config {

// Variable name to value.
using EnvMap = std::map<std::string, std::string>;

// Takes one message as it is to be written, line end included. A sink handed to the reload is called from
// the reload's own thread.
using MessageSink = std::function<void(std::string_view text)>;

}  // namespace kelvo::config
