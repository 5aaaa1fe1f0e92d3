/*
 * Turns the words of a command line into at most one command run and an exit status. Execute calls
 * Dispatch, where FindCommand picks the command and ParseFlags stores flag values and gathers the
 * positional words; then come init, the argument checks and the run function. Errors on the way go
 * through Report, which chooses the stream and the text. Parsed values and Flag::changed live in
 * the command tree and nothing here resets them, so a second parse of one tree would see the marks
 * of the first.
 */
#include "cli/parser.h"

#include <algorithm>

#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::cli {
namespace {

bool IsHelpFlag(const std::string& a) {
  return a == "-h" || a == "--help" || a == "--help=true";
}

// Whether `arg` is a flag that takes the following word as its value.
bool TakesNextValue(const Command& cmd, const std::string& arg) {
  // A flag with '=' brings its value along: "--path x" takes the next word, "--path=x" does not.
  if (arg.size() < 2 || arg[0] != '-' || arg.find('=') != std::string::npos) return false;
  const Flag* f = nullptr;
  if (arg[1] == '-') {
    f = cmd.FindFlag(std::string_view(arg).substr(2));
  } else if (arg.size() == 2) {
    f = cmd.FindShorthand(arg[1]);
  }
  return f && !f->is_bool;
}

// Descends to the command named by the leading non-flag words.
Command* FindCommand(Command& root, const std::vector<std::string>& args, std::vector<std::string>& rest) {
  Command* cmd = &root;
  size_t i = 0;
  rest.clear();
  bool descending = true;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The "--" itself is kept, because ParseFlags needs it to know that the words after it are
      // not flags.
      rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
      return cmd;
    }
    if (a.size() > 1 && a[0] == '-') {
      rest.push_back(a);
      // The value travels with its flag so that it is not taken for a command: in "add --path
      // binary", the last word is a path and the command stays add. The flag is looked up in the
      // command reached so far.
      if (TakesNextValue(*cmd, a) && i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    if (descending) {
      if (Command* child = cmd->Find(a)) {
        cmd = child;
        continue;
      }
      // The first word that names no child ends the descent for good, so in "add foo binary" both
      // later words stay positional.
      descending = false;
    }
    rest.push_back(a);
  }
  return cmd;
}

Result<void> SetFlag(Command& cmd, Flag& f, const std::string& value, Context& ctx) {
  // The server would store U+FFFD in place of the bad bytes, and a later look-up by the given name would
  // fail.
  if (f.utf8_only && !utf8::IsValid(value))
    return Fail(Sprintf("invalid argument %s for \"--%s\" flag: not valid UTF-8", Quote(value).c_str(),
                        f.name.c_str()));
  auto r = f.set(value);
  if (!r) return r;
  // Set only after the value was accepted; CheckRequired relies on this mark.
  f.changed = true;
  if (!f.deprecated.empty())
    ctx.err << "Flag --" << f.name << " has been deprecated, " << f.deprecated << "\n";
  (void)cmd;
  return {};
}

// Parses flags in `rest`; the other words become positional arguments. Sets *help when help was asked for.
Result<void> ParseFlags(Command& cmd, const std::vector<std::string>& rest,
                        std::vector<std::string>& positional, bool* help, Context& ctx) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (a == "--") {
      positional.insert(positional.end(), rest.begin() + static_cast<long>(i) + 1, rest.end());
      return {};
    }
    // A lone "-" is an ordinary word, as is an empty one.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (IsHelpFlag(a)) {
      *help = true;
      // Parsing goes on after a help flag, so an unknown flag later in the line is still an error.
      continue;
    }
    if (a[1] == '-') {
      std::string body = a.substr(2);
      std::string name = body, value;
      bool has_value = false;
      // Only the first '=' separates: "--name=a=b" gives name "name" and value "a=b".
      if (auto eq = body.find('='); eq != std::string::npos) {
        name = body.substr(0, eq);
        value = body.substr(eq + 1);
        has_value = true;
      }
      Flag* f = cmd.FindFlag(name);
      if (!f) return Fail("unknown flag: --" + name);
      if (!has_value) {
        // A bool flag does not take the next word, so "--replace false" sets it to true and leaves
        // "false" as a positional word. Other flags take the next word even when it starts with
        // '-'.
        if (f->is_bool) {
          value = "true";
        } else if (i + 1 < rest.size()) {
          value = rest[++i];
        } else {
          return Fail("flag needs an argument: --" + name);
        }
      }
      if (auto r = SetFlag(cmd, *f, value, ctx); !r) return r;
      continue;
    }
    // Shorthands: -v, -vq, -ojson, -o json, -o=json.
    for (size_t k = 1; k < a.size(); ++k) {
      char c = a[k];
      // A plain "-h" was caught above; this serves an h inside a group such as "-vh", unless the
      // command has its own h shorthand.
      if (c == 'h' && !cmd.FindShorthand('h')) {
        *help = true;
        continue;
      }
      Flag* f = cmd.FindShorthand(c);
      if (!f) return Fail(Sprintf("unknown shorthand flag: '%c' in %s", c, a.c_str()));
      std::string value;
      if (f->is_bool) {
        value = "true";
        if (k + 1 < a.size() && a[k + 1] == '=') {
          value = a.substr(k + 2);
          k = a.size();
        }
      } else {
        if (k + 1 < a.size()) {
          // For "-o=json" k is 1 and the value starts at 3, past the '='; for "-ojson" it starts
          // at 2.
          value = a.substr(a[k + 1] == '=' ? k + 2 : k + 1);
        } else if (i + 1 < rest.size()) {
          value = rest[++i];
        } else {
          return Fail(Sprintf("flag needs an argument: '%c' in -%c", c, c));
        }
        // The rest of the word was the value, so the loop must not read it as more shorthands.
        k = a.size();
      }
      if (auto r = SetFlag(cmd, *f, value, ctx); !r) return r;
    }
  }
  return {};
}

Result<void> CheckArgs(const Command& cmd, const std::vector<std::string>& args) {
  if (!cmd.valid_args.empty()) {
    for (const auto& a : args)
      if (std::find(cmd.valid_args.begin(), cmd.valid_args.end(), a) == cmd.valid_args.end())
        return Fail("invalid argument \"" + a + "\" for \"" + cmd.FullPath() + "\"");
  }
  // Comes before the two range checks so that an exact count gets the "accepts N" wording.
  if (cmd.min_args && cmd.max_args && *cmd.min_args == *cmd.max_args && args.size() != *cmd.min_args)
    return Fail(Sprintf("accepts %zu arg(s), received %zu", *cmd.min_args, args.size()));
  if (cmd.min_args && args.size() < *cmd.min_args)
    return Fail(Sprintf("requires at least %zu arg(s), only received %zu", *cmd.min_args, args.size()));
  if (cmd.max_args && args.size() > *cmd.max_args)
    return Fail(Sprintf("accepts at most %zu arg(s), received %zu", *cmd.max_args, args.size()));
  return {};
}

Result<void> CheckRequired(const Command& cmd) {
  std::vector<std::string> missing;
  for (const auto& f : cmd.Flags())
    if (f->required && !f->changed) missing.push_back("\"" + f->name + "\"");
  if (missing.empty()) return {};
  return Fail("required flag(s) " + Join(missing, ", ") + " not set");
}

// Output that did not reach its reader is an error of its own, without usage (it would not arrive either).
// Returns whether the output was written.
bool ReportOutputFailure(Context& ctx) {
  auto written = ctx.FlushOut();
  if (written) return true;
  ctx.err << "Error: " << written.error().message << "\n";
  ctx.err.flush();
  return false;
}

int Report(const Command& cmd, const Error& e, Context& ctx, bool usage) {
  // An error with its own exit status ends the run with that status and prints no message.
  if (e.exit_status != 0) {
    ctx.out.flush();
    ctx.err.flush();
    return e.exit_status;
  }
  if (e.fatal) {
    ctx.out << e.message;
    // A message that already ends its line gets no second line end.
    if (e.message.empty() || e.message.back() != '\n') ctx.out << '\n';
    // A fatal line lost on the output would leave the failure unexplained.
    ReportOutputFailure(ctx);
    return 1;
  }
  ctx.err << "Error: " << e.message << "\n";
  ctx.err.flush();
  if (usage) ctx.out << cmd.UsageText();
  ctx.out.flush();
  return 1;
}

int Dispatch(Command& root, const std::vector<std::string>& args, Context& ctx,
             const std::function<Result<void>(const Command&)>& init) {
  std::vector<std::string> rest;
  Command* cmd = FindCommand(root, args, rest);

  // "help [command...]" prints the help of the named command.
  if (cmd == &root && !rest.empty() && rest[0] == "help") {
    Command* target = &root;
    for (size_t i = 1; i < rest.size(); ++i) {
      Command* c = target->Find(rest[i]);
      if (!c) {
        ctx.out << "Unknown help topic [" << Join(std::vector<std::string>(rest.begin() + 1, rest.end()), " ")
                << "]\n";
        ctx.out << root.UsageText();
        return 0;
      }
      target = c;
    }
    ctx.out << target->HelpText();
    return 0;
  }

  std::vector<std::string> positional;
  bool help = false;
  if (auto r = ParseFlags(*cmd, rest, positional, &help, ctx); !r) return Report(*cmd, r.error(), ctx, true);
  // Help returns before init and the checks, so it works without required flags. A command with no
  // run function also shows help, but a leftover word below the root is reported as an unknown
  // command.
  if (help || !cmd->run) {
    if (!cmd->run && !positional.empty() && cmd->Parent()) {
      return Report(*cmd, Error{"unknown command \"" + positional[0] + "\" for \"" + cmd->FullPath() + "\""},
                    ctx, true);
    }
    ctx.out << cmd->HelpText();
    return 0;
  }
  if (cmd == &root && !cmd->Children().empty() && !positional.empty())
    return Report(*cmd, Error{"unknown command \"" + positional[0] + "\" for \"" + cmd->FullPath() + "\""},
                  ctx, true);
  if (init)
    if (auto r = init(*cmd); !r) return Report(*cmd, r.error(), ctx, true);
  if (auto r = CheckArgs(*cmd, positional); !r) return Report(*cmd, r.error(), ctx, true);
  if (auto r = CheckRequired(*cmd); !r) return Report(*cmd, r.error(), ctx, true);
  if (!cmd->deprecated.empty())
    ctx.err << "Command \"" << cmd->Name() << "\" is deprecated, " << cmd->deprecated << "\n";
  auto r = cmd->run(ctx, positional);
  // Flushed first so that what the command printed comes out ahead of its error message.
  ctx.out.flush();
  if (!r) return Report(*cmd, r.error(), ctx, !ctx.usage_silenced);
  return 0;
}

}  // namespace

int Execute(Command& root, const std::vector<std::string>& args, Context& ctx,
            const std::function<Result<void>(const Command&)>& init) {
  int status = Dispatch(root, args, ctx, init);
  // A failed run has said why on the error stream already.
  if (status != 0) return status;
  // Output may fail only at the final flush, so a successful run can still end with 1.
  return ReportOutputFailure(ctx) ? 0 : 1;
}

}  // namespace kelvo::cli
