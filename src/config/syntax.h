#pragma once
// The git-config-style text of a configuration file: "[section]" and "[section "subsection"]" headers,
// "name = value" and bare "name" lines, "#" and ";" comments. It knows no model: names come as written and
// values as unconverted text, in file order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kelvo::config::syntax {

// Line and column from 1; the column counts bytes, not characters.
struct Position {
  int line = 1;
  int col = 1;
};

// A section header, or a variable with the header above it.
struct Entry {
  bool header = false;
  Position pos;  // the header's "[" or the variable's name
  std::string section;
  std::optional<std::string> subsection;
  std::string name;                  // variables
  std::optional<std::string> value;  // variables; nullopt: a name alone (blank variable)
};

// Parses the whole text, skipping a leading byte-order mark. A syntax error fails with the first error,
// "line:col: message" ("file:line:col: message" when `file` is not empty), followed by
// " (and N more errors)" when the scan found others before the parse stopped.
Result<std::vector<Entry>> Parse(std::string_view text, const std::string& file = {});

}  // namespace kelvo::config::syntax
