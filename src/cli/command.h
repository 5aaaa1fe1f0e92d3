#pragma once
// The command tree. A Command is a node with its texts, its flags (bound to fields of the command's own
// options struct) and, for runnable commands, a run function over a Context. Group commands have no run
// function: invoking one prints its help and succeeds without loading the configuration.
//
// Optional commands and flags name their gate, an environment variable: they are always registered, the
// tree the tool runs drops those whose variable is empty (DetachClosedGates), and the manual page and shell
// completions, generated from the whole tree, say which variable each needs.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/context.h"
#include "util/error.h"

namespace kelvo::cli {

// Values the shell completions ask the server for, through the hidden `kelvo __complete` (cli/completion.h).
enum class ServerValues {
  kNone,
  kRepo,
  kSource,
  kSourceList,  // comma-separated source names: the element after the last comma
  kGitBuilder,  // among the builders of the --source already typed
  kToken,       // token GUIDs, described by the token's description
  kDistribution,
};

struct Flag {
  std::string name;
  char shorthand = 0;
  std::string help;
  std::string default_text;  // shown in help when not empty
  std::string type_name;     // shown in help: "string", "int", "strings", ... ; "" for bool
  bool is_bool = false;
  bool persistent = false;  // inherited by every command below
  bool required = false;    // checked after the configuration is installed, before the run function
  bool hidden = false;
  std::string deprecated;  // non-empty: printed as a notice on standard error when used
  bool utf8_only = false;  // a name or text for the server: values that are not valid UTF-8 are refused
  // Fixed values the shell completions offer; the parser does not check them.
  std::vector<std::string> values;
  // Values the completions fetch from the server instead; `by_argument` chooses by the command's first
  // argument (`delete repo --name`) and wins over `server_values` when that argument is typed.
  ServerValues server_values = ServerValues::kNone;
  std::vector<std::pair<std::string, ServerValues>> server_values_by_argument;
  std::string gate;  // non-empty: attached only when this environment variable is non-empty
  std::function<Result<void>(const std::string& value)> set;
  bool changed = false;
};

using RunFunc = std::function<Result<void>(Context& ctx, const std::vector<std::string>& args)>;

class Command {
 public:
  std::string use;  // first word is the name; the rest is documentation only
  std::string short_text;
  std::string long_text;
  std::string example;
  std::vector<std::string> aliases;
  RunFunc run;  // empty for group commands
  // Positional-argument rule checked by the parser: nullopt means no restriction.
  std::optional<size_t> min_args, max_args;
  std::vector<std::string> valid_args;  // when non-empty, every argument must be one of these
  std::vector<std::string> arg_values;  // offered by the shell completions only; not checked by the parser
  std::string deprecated;
  std::string gate;  // non-empty: attached (with everything below it) only when this variable is non-empty

  std::string Name() const;
  std::string FullPath() const;  // "kelvo list repos"
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  const std::vector<std::unique_ptr<Flag>>& Flags() const { return flags_; }
  Command* Find(std::string_view name) const;  // direct child by name or alias
  Command& Add(std::unique_ptr<Command> child);
  // Removes, at every level below and including this command, the children and flags whose gate variable
  // is empty in `env`.
  void DetachClosedGates(const Environment& env);

  // Flag registration; the target must outlive the command (keep it in an options struct the run function
  // captures). The target is set to the default now.
  Flag& StringFlag(std::string* target, std::string name, char shorthand, std::string def, std::string help);
  // A string flag holding a name or text the server stores or compares (utf8_only).
  Flag& TextFlag(std::string* target, std::string name, char shorthand, std::string def, std::string help);
  Flag& BoolFlag(bool* target, std::string name, char shorthand, bool def, std::string help);
  Flag& IntFlag(int* target, std::string name, char shorthand, int def, std::string help);
  Flag& Int64Flag(int64_t* target, std::string name, char shorthand, int64_t def, std::string help);
  Flag& Uint64Flag(uint64_t* target, std::string name, char shorthand, uint64_t def, std::string help);
  // Comma-separated values; repeated use appends.
  Flag& StringListFlag(std::vector<std::string>* target, std::string name, char shorthand,
                       std::vector<std::string> def, std::string help);
  // The same, but each value is read as one CSV record: "\"x,y\",z" is the two values x,y and z. A value
  // that is not valid CSV is refused.
  Flag& CsvListFlag(std::vector<std::string>* target, std::string name, char shorthand,
                    std::vector<std::string> def, std::string help);

  Flag* FindFlag(std::string_view name) const;  // own flags, then persistent flags of ancestors
  Flag* FindShorthand(char c) const;
  bool FindFlagLocal(std::string_view name) const;
  // The usage text printed after an error and at the top of help.
  std::string UsageText() const;
  std::string HelpText() const;

 private:
  Flag& AddFlag(std::unique_ptr<Flag> f);
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The options of a command without flags of its own.
struct NoOptions {};

// Makes a runnable command whose options live as long as the command: `bind` (may be null) registers the
// flags on the options, `fn` runs with them. The one way a family makes its runnable commands.
template <class Options>
std::unique_ptr<Command> MakeCommand(
    std::string use, std::string short_text, std::function<void(Command&, Options&)> bind,
    std::function<Result<void>(Options&, Context&, const std::vector<std::string>&)> fn) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->short_text = std::move(short_text);
  auto opts = std::make_shared<Options>();
  if (bind) bind(*cmd, *opts);
  cmd->run = [opts, fn](Context& ctx, const std::vector<std::string>& args) { return fn(*opts, ctx, args); };
  return cmd;
}

}  // namespace kelvo::cli
