// The three completion scripts and the hidden entry point they call for values from the server.
#include "cli/completion.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "cli/tree.h"
#include "cli/visible_controls.h"
#include "client/http.h"
#include "client/kelvo_client.h"
#include "config/values.h"
#include "log/logger.h"
#include "util/build_info.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

// ---- what the scripts share ----

// Whether the completions ask the server for the flag's values.
bool AsksServer(const Flag& f) {
  return f.server_values != ServerValues::kNone || !f.server_values_by_argument.empty();
}

// The flag as typed: "--name" and, when it has one, "-n".
std::vector<std::string> TypedNames(const Flag& f) {
  std::vector<std::string> names{"--" + f.name};
  if (f.shorthand) names.push_back(std::string("-") + f.shorthand);
  return names;
}

// What may follow a command as a word: its subcommands, then the arguments it names.
std::vector<std::string> CommandWords(const Command& cmd) {
  std::vector<std::string> words;
  for (const auto& c : cmd.Children()) words.push_back(c->Name());
  for (const auto& v : cmd.valid_args) words.push_back(v);
  for (const auto& v : cmd.arg_values) words.push_back(v);
  if (!cmd.Parent()) words.push_back("help");
  return words;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// ---- bash ----

// Case patterns keyed "<command path> <flag>"; a persistent flag matches below its command too. Exact
// patterns come first, so a command's own flag wins over an inherited one of the same name.
struct BashFlagCases {
  std::string exact_values, inherited_values, exact_asks, inherited_asks;
};

void CollectBashFlags(const Command& cmd, BashFlagCases& out) {
  const std::string path = cmd.FullPath();
  for (const auto& f : cmd.Flags()) {
    if (f->hidden || (f->values.empty() && !AsksServer(*f))) continue;
    std::vector<std::string> own, below;
    for (const auto& n : TypedNames(*f)) {
      own.push_back("\"" + path + " " + n + "\"");
      below.push_back("\"" + path + " \"*\" " + n + "\"");
    }
    if (AsksServer(*f)) {
      out.exact_asks += "    " + Join(own, "|") + ") return 0 ;;\n";
      if (f->persistent) out.inherited_asks += "    " + Join(below, "|") + ") return 0 ;;\n";
      continue;
    }
    const std::string body = ") values=\"" + Join(f->values, " ") + "\" ;;\n";
    out.exact_values += "    " + Join(own, "|") + body;
    if (f->persistent) out.inherited_values += "    " + Join(below, "|") + body;
  }
  for (const auto& c : cmd.Children()) CollectBashFlags(*c, out);
}

void CollectBashCommands(const Command& cmd, std::string& cases, std::set<std::string>& value_flags) {
  std::vector<std::string> flags;
  for (const Command* p = &cmd; p; p = p->Parent()) {
    for (const auto& f : p->Flags()) {
      if ((p != &cmd && !f->persistent) || f->hidden) continue;
      for (const auto& n : TypedNames(*f)) {
        flags.push_back(n);
        if (!f->is_bool) value_flags.insert(n);
      }
    }
  }
  flags.push_back("--help");
  flags.push_back("-h");
  cases += "    \"" + cmd.FullPath() + "\")\n      words=\"" + Join(CommandWords(cmd), " ") +
           "\"\n      flags=\"" + Join(flags, " ") + "\"\n      ;;\n";
  for (const auto& c : cmd.Children()) CollectBashCommands(*c, cases, value_flags);
}

// ---- zsh ----

std::string ZshName(const Command& cmd) {
  std::string s = "_" + cmd.FullPath();
  std::replace(s.begin(), s.end(), ' ', '_');
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

// A single-quoted zsh word.
std::string ZshQuote(std::string_view s) {
  return "'" + ReplaceAll(std::string(s), "'", "'\\''") + "'";
}

// Text inside an option's [description] or after "name:" in a described list.
std::string ZshDescription(std::string_view s) {
  std::string out;
  for (char c : OneLine(s)) {
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string ZshValueAction(const Flag& f) {
  if (AsksServer(f)) return "__kelvo_server_values";
  if (!f.values.empty()) return "(" + Join(f.values, " ") + ")";
  if (f.type_name == "string" || f.type_name == "strings") return "_files";
  return " ";
}

std::string ZshFlagArgument(const Flag& f) {
  std::string desc = "[" + ZshDescription(f.help) + "]";
  std::string arg = f.is_bool ? "" : ":" + f.type_name + ":" + ZshValueAction(f);
  bool repeatable = f.type_name == "strings";
  std::string lng = "--" + f.name + (f.is_bool ? "" : "=");
  if (!f.shorthand) return ZshQuote((repeatable ? "*" : "") + lng + desc + arg);
  std::string sh = std::string("-") + f.shorthand;
  std::string exclusion = repeatable ? "*" : "(" + sh + " --" + f.name + ")";
  return ZshQuote(exclusion) + "{" + sh + "," + lng + "}" + ZshQuote(desc + arg);
}

std::string ZshFunction(const Command& cmd) {
  std::string out = ZshName(cmd) + "() {\n";
  std::vector<std::string> arguments;
  for (const Flag* f : AllFlags(cmd)) arguments.push_back(ZshFlagArgument(*f));
  arguments.push_back(ZshQuote("(-h --help)") + "{-h,--help}" + ZshQuote("[help for " + cmd.Name() + "]"));
  const bool root = !cmd.Parent();
  if (root) {
    // The line as typed up to the word being completed, for the entry point; _arguments narrows `words` for
    // the subcommands' functions.
    out += "  local -a __kelvo_line\n  __kelvo_line=(\"${(@)words[1,CURRENT]}\")\n";
  }
  if (cmd.Children().empty()) {
    const auto& values = !cmd.valid_args.empty() ? cmd.valid_args : cmd.arg_values;
    arguments.push_back(ZshQuote(values.empty() ? "*: :_files" : "*: :(" + Join(values, " ") + ")"));
    out += "  _arguments \\\n    " + Join(arguments, " \\\n    ") + "\n}\n\n";
    return out;
  }
  out += "  local curcontext=\"$curcontext\" state line ret=1\n";
  out += "  local -a commands=(\n";
  for (const Command* c : SortedChildren(cmd))
    out += "    " + ZshQuote(c->Name() + ":" + ZshDescription(c->short_text)) + "\n";
  if (root) out += "    " + ZshQuote("help:Help about any command") + "\n";
  out += "  )\n";
  arguments.push_back(ZshQuote("1: :->command"));
  arguments.push_back(ZshQuote("*:: :->argument"));
  out += "  _arguments -C \\\n    " + Join(arguments, " \\\n    ") + " && ret=0\n";
  out += "  case $state in\n";
  out += "    command)\n      _describe -t commands " + ZshQuote(cmd.FullPath() + " command") +
         " commands && ret=0\n      ;;\n";
  out += "    argument)\n      case $words[1] in\n";
  for (const Command* c : SortedChildren(cmd)) {
    std::vector<std::string> names{c->Name()};
    names.insert(names.end(), c->aliases.begin(), c->aliases.end());
    out += "        " + Join(names, "|") + ") " + ZshName(*c) + " && ret=0 ;;\n";
  }
  if (root)
    out += "        help) _describe -t commands " + ZshQuote(cmd.Name() + " command") +
           " commands && ret=0 ;;\n";
  out += "      esac\n      ;;\n  esac\n  return ret\n}\n\n";
  return out;
}

// ---- fish ----

std::string FishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : OneLine(s)) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string FishFlag(const Command& cmd, const Flag& f) {
  const char* cond = f.persistent ? "__kelvo_in" : "__kelvo_at";
  std::string out = "complete -c kelvo -n " + FishQuote(std::string(cond) + " '" + cmd.FullPath() + "'");
  if (f.shorthand) out += std::string(" -s ") + f.shorthand;
  out += " -l " + f.name;
  if (AsksServer(f)) {
    out += " -x -a '(__kelvo_server_values)'";
  } else if (!f.values.empty()) {
    out += " -x -a " + FishQuote(Join(f.values, " "));
  } else if (f.type_name == "string" || f.type_name == "strings") {
    out += " -r -F";
  } else if (!f.is_bool) {
    out += " -x";
  }
  return out + " -d " + FishQuote(f.help) + "\n";
}

// ---- the entry point ----

// The words typed, read as the parser would read them, without its errors: an unknown flag or a half-typed
// line is passed over.
struct Typed {
  const Command* cmd = nullptr;
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;  // by long name, the last value typed
  const Flag* value_of = nullptr;            // the flag the last word is the value of
  std::string partial;                       // the last word, or its value after "--flag="
};

Typed ReadWords(const Command& root, const std::vector<std::string>& words) {
  Typed t;
  t.cmd = &root;
  t.partial = words.empty() ? "" : words.back();
  const size_t n = words.empty() ? 0 : words.size() - 1;
  bool only_args = false;
  for (size_t i = 0; i < n; ++i) {
    const std::string& w = words[i];
    if (!only_args && w == "--") {
      only_args = true;
      continue;
    }
    if (!only_args && w.size() > 1 && w[0] == '-') {
      const bool lng = w[1] == '-';
      std::string name = lng ? w.substr(2) : w.substr(1, 1);
      std::optional<std::string> inline_value;
      if (lng) {
        if (auto eq = name.find('='); eq != std::string::npos) {
          inline_value = name.substr(eq + 1);
          name.resize(eq);
        }
      } else if (w.size() > 2) {
        inline_value = w.substr(w[2] == '=' ? 3 : 2);
      }
      const Flag* f = lng ? t.cmd->FindFlag(name) : t.cmd->FindShorthand(name[0]);
      if (!f || f->is_bool) continue;
      if (inline_value) {
        t.flags[f->name] = *inline_value;
      } else if (i + 1 < n) {
        t.flags[f->name] = words[++i];
      } else {
        t.value_of = f;  // its value is the word being completed
      }
      continue;
    }
    if (t.args.empty() && !only_args) {
      if (const Command* child = t.cmd->Find(w)) {
        t.cmd = child;
        continue;
      }
    }
    t.args.push_back(w);
  }
  if (!t.value_of && t.partial.starts_with("--")) {
    if (auto eq = t.partial.find('='); eq != std::string::npos) {
      const Flag* f = t.cmd->FindFlag(t.partial.substr(2, eq - 2));
      if (f && !f->is_bool) {
        t.value_of = f;
        t.partial.erase(0, eq + 1);
      }
    }
  }
  return t;
}

// A name that would reach the shell's line or the terminal as something else: control characters (C0, DEL,
// C1) are never offered.
bool Offerable(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0) return false;
  }
  return !name.empty();
}

// A description on one line, its controls shown as other screen output shows them.
std::string CleanDescription(std::string_view text) {
  std::string one(text);
  for (char& c : one)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return ShowControls(one);
}

class Completer {
 public:
  Completer(Context& ctx, std::chrono::steady_clock::time_point deadline) : ctx_(ctx), deadline_(deadline) {}

  // Why nothing was found, for KELVO_COMPLETE_LOG.
  void Note(const std::string& why) { notes_.push_back(why); }
  const std::vector<std::string>& Notes() const { return notes_; }

  void Offer(std::string_view value, std::string_view description = {}) {
    if (value.empty()) return;
    if (!Offerable(value)) {
      Note("left out a name with a control character");
      return;
    }
    offered_.append(value);
    if (!description.empty()) offered_.append("\t").append(CleanDescription(description));
    offered_ += '\n';
  }
  // The candidates, one line each; only the matching names are kept while a list is read.
  const std::string& Offered() const { return offered_; }
  void Drop() { offered_.clear(); }

  // The local client of the configuration the typed words choose, limited to what is left of the deadline.
  Result<client::KelvoClient> Connect(const Typed& t) {
    if (auto c = t.flags.find("config"); c != t.flags.end()) ctx_.globals.config_file = c->second;
    if (auto r = ctx_.InitConfig(); !r) return std::unexpected(r.error());
    auto cfg = ctx_.Config();
    if (!cfg) return std::unexpected(cfg.error());
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("the deadline passed before the request");
    client::TransportOptions opts;
    opts.version = kVersion;
    opts.unix_socket = (*cfg)->Server.GetSockFilePath();
    socket_ = opts.unix_socket;
    opts.timeout = left;
    opts.connect_timeout = left;
    client::KelvoClient::Fields f;
    f.scheme = "http";
    f.host = "unix";
    f.version = kVersion;
    f.transport = client::NewDefaultClient(std::move(opts));
    return client::KelvoClient(std::move(f));
  }

  // Offers the server's values of `kind` that start with `prefix`.
  Result<void> FromServer(ServerValues kind, const Typed& t) {
    const std::string& typed = t.partial;
    std::string source;
    if (kind == ServerValues::kGitBuilder) {
      auto s = t.flags.find("source");
      if (s == t.flags.end() || s->second.empty()) return Fail("no --source typed for the git-builder");
      source = s->second;
    }
    auto connected = Connect(t);
    if (!connected) return std::unexpected(connected.error());
    client::KelvoClient& client = *connected;
    switch (kind) {
      case ServerValues::kNone:
        return {};
      case ServerValues::kRepo: {
        auto repos = client.RepoList();
        if (!repos) return std::unexpected(repos.error());
        if (*repos)
          for (const auto& r : **repos)
            if (r.Name.starts_with(typed)) Offer(r.Name);
        return {};
      }
      case ServerValues::kSource:
      case ServerValues::kSourceList: {
        // A list's element after the last comma; the elements before it stay in the candidate, since the
        // shell replaces the whole word, and are not offered again.
        std::string head;
        std::string_view element = typed;
        std::set<std::string, std::less<>> taken;
        if (kind == ServerValues::kSourceList) {
          if (auto comma = typed.rfind(','); comma != std::string::npos) {
            head = typed.substr(0, comma + 1);
            element = std::string_view(typed).substr(comma + 1);
            for (const auto& e : Split(typed.substr(0, comma), ',')) taken.insert(e);
          }
        }
        std::string candidate;
        auto scan = client.ScanSources<records::SourceListing>([&](records::SourceListing& s) {
          // A name with a comma cannot be an element of a list.
          const bool fits = kind == ServerValues::kSource || s.Name.find(',') == std::string::npos;
          if (fits && s.Name.starts_with(element) && !taken.contains(s.Name)) {
            candidate.assign(head).append(s.Name);
            Offer(candidate);
          }
          return true;
        });
        if (!scan) return std::unexpected(scan.error());
        return {};
      }
      case ServerValues::kGitBuilder: {
        auto builders = client.GitBuilderList();
        if (!builders) return std::unexpected(builders.error());
        for (const auto& b : builders->GitBuilders)
          if (b.SourceName == source && b.Name.starts_with(typed)) Offer(b.Name);
        return {};
      }
      case ServerValues::kToken: {
        auto tokens = client.TokensList(records::kFilterNo, records::kFilterNo);
        if (!tokens) return std::unexpected(tokens.error());
        if (*tokens) {
          for (const auto& tok : **tokens) {
            std::string guid = tok.Guid.String();
            if (guid.starts_with(typed)) Offer(guid, tok.Description);
          }
        }
        return {};
      }
      case ServerValues::kDistribution: {
        auto status = client.Status();
        if (!status) return std::unexpected(status.error());
        std::vector<std::string> names;
        for (const auto& d : status->BinaryDistros)
          if (!d.Hidden && d.BinariesEnabled && d.Name.starts_with(typed)) names.push_back(d.Name);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) Offer(n);
        return {};
      }
    }
    return {};
  }

 private:
  Context& ctx_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::string> notes_;
  std::string offered_;
  std::string socket_;

 public:
  // The socket asked, once the configuration named one.
  const std::string& Socket() const { return socket_; }
};

// The kind of the flag's values for the words typed: by the command's first argument where the flag says so.
ServerValues KindOf(const Flag& f, const Typed& t) {
  if (!t.args.empty())
    for (const auto& [arg, kind] : f.server_values_by_argument)
      if (arg == t.args[0]) return kind;
  return f.server_values;
}

class DiscardOutput : public log::Output {
 public:
  void Write(std::string_view) override {}
};

void AppendLog(const std::string& path, const std::vector<std::string>& words,
               const std::vector<std::string>& notes) {
  if (path.empty() || notes.empty()) return;
  std::ofstream log(path, std::ios::app | std::ios::binary);
  std::string line = "kelvo __complete";
  for (const auto& w : words) line += " " + Quote(w);
  log << line << ": " << Join(notes, "; ") << "\n";
}

}  // namespace

std::string BashCompletion(const Command& root) {
  std::string cases;
  std::set<std::string> value_flags;
  CollectBashCommands(root, cases, value_flags);
  BashFlagCases flags;
  CollectBashFlags(root, flags);
  const std::string name = root.Name();
  const std::string fn = "__" + name + "_complete";
  std::string s;
  s += "# bash completion for " + name + "\n";
  s += fn + "_children()\n{\n  local path=\"$1\" words flags\n  case \"$path\" in\n" + cases +
       "    *)\n      words=\"\"\n      flags=\"\"\n      ;;\n  esac\n  printf '%s\\n%s\\n' \"$words\" "
       "\"$flags\"\n}\n\n";
  s += fn + "_values()\n{\n  local values=\"\"\n  case \"$1\" in\n" + flags.exact_values +
       flags.inherited_values + "  esac\n  printf '%s\\n' \"$values\"\n}\n\n";
  s += "# Whether the server gives the values of \"<command path> <flag>\".\n";
  s += fn + "_asks()\n{\n  case \"$1\" in\n" + flags.exact_asks + flags.inherited_asks +
       "  esac\n  return 1\n}\n\n";
  // The program gets words as the shell would pass them: quotes and backslashes taken away.
  s += fn +
       "_dequote()\n{\n"
       "  local s=\"$1\" out=\"\" q=\"\" c i\n"
       "  for ((i = 0; i < ${#s}; i++)); do\n"
       "    c=\"${s:i:1}\"\n"
       "    if [[ \"$q\" == \"'\" ]]; then\n"
       "      if [[ \"$c\" == \"'\" ]]; then q=\"\"; else out+=\"$c\"; fi\n"
       "    elif [[ \"$c\" == '\\' ]]; then\n"
       "      ((i++))\n"
       "      out+=\"${s:i:1}\"\n"
       "    elif [[ \"$c\" == '\"' ]]; then\n"
       "      if [[ \"$q\" == '\"' ]]; then q=\"\"; else q='\"'; fi\n"
       "    elif [[ \"$c\" == \"'\" && -z \"$q\" ]]; then\n"
       "      q=\"'\"\n"
       "    else\n"
       "      out+=\"$c\"\n"
       "    fi\n"
       "  done\n"
       "  printf '%s' \"$out\"\n"
       "}\n\n";
  // The values of a flag from the server, through the program the line names. $1 goes before each candidate
  // (the "--flag=" typed in the same word), $2 is the value typed so far. Nothing found offers nothing: never
  // file names in place of a name.
  s +=
      fn +
      "_server()\n{\n"
      "  local prefix=\"$1\" cur=\"$2\" out line directive=" +
      std::to_string(kDirectiveNoFiles) +
      " quoted=\"\" i c\n"
      "  local -a args=() found=()\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    [[ \"${COMP_WORDS[i]}\" == \"=\" ]] && continue\n"
      "    args+=(\"$(" +
      fn +
      "_dequote \"${COMP_WORDS[i]}\")\")\n"
      "  done\n"
      "  [[ \"$cur\" == [\\'\\\"]* ]] && quoted=1\n"
      "  out=\"$(\"$(" +
      fn + "_dequote \"${COMP_WORDS[0]}\")\" " + kCompleteCommand + " \"${args[@]}\" \"$prefix$(" + fn +
      "_dequote \"$cur\")\" 2>/dev/null </dev/null)\"\n"
      "  while IFS= read -r line; do\n"
      "    case \"$line\" in\n"
      "      '') ;;\n"
      "      :*) directive=\"${line#:}\" ;;\n"
      "      *)\n"
      "        line=\"${line%%$'\\t'*}\"\n"
      // Escaped as the shell reads it back, unless the word was begun in quotes.
      R"(        if [[ -z "$quoted" ]]; then)"
      "\n"
      R"(          line="${line//\\/\\\\}")"
      "\n"
      R"(          for c in ' ' "'" '"' '$' '`' '!' '&' ';' '|' '<' '>' '(' ')' '{' '}' '*' '?' '[' ']' '#' '~' '^'; do)"
      "\n"
      R"(            line="${line//"$c"/\\$c}")"
      "\n"
      "          done\n"
      "        fi\n"
      "        found+=(\"$prefix$line\")\n"
      "        ;;\n"
      "    esac\n"
      "  done <<<\"$out\"\n"
      "  COMPREPLY=(\"${found[@]}\")\n"
      "  if ((directive & " +
      std::to_string(kDirectiveNoSpace) +
      ")); then compopt -o nospace 2>/dev/null; fi\n"
      "  return 0\n"
      "}\n\n";
  std::vector<std::string> vf(value_flags.begin(), value_flags.end());
  s += fn + "()\n{\n";
  s += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "  local value_flags=\" " + Join(vf, " ") + " \"\n";
  s += "  local path=\"" + name + "\" i w info words flags\n";
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "    w=\"${COMP_WORDS[i]}\"\n";
  s += "    case \"$w\" in\n";
  s += "      --*=*) continue ;;\n";
  s += "      -*) [[ \"$value_flags\" == *\" $w \"* ]] && ((i++)); continue ;;\n";
  s += "    esac\n";
  s += "    info=\"$(" + fn + "_children \"$path\")\"\n";
  s += "    words=\"${info%%$'\\n'*}\"\n";
  // A known command path always offers at least --help.
  s += "    if [[ \" $words \" == *\" $w \"* ]] && [[ -n \"$(" + fn +
       "_children \"$path $w\" | tail -n 1)\" ]]; then\n";
  s += "      path=\"$path $w\"\n";
  s += "    fi\n";
  s += "  done\n";
  s += "  info=\"$(" + fn + "_children \"$path\")\"\n";
  s += "  words=\"${info%%$'\\n'*}\"\n";
  s += "  flags=\"${info#*$'\\n'}\"\n";
  // A flag's value: "--type=va" as one word, or after "--type" (bash splits "--type=va" at the "="). It is
  // never one of the command's words: the fixed values, the server's, or the shell's default (file names).
  s += "  local prev=\"${COMP_WORDS[COMP_CWORD - 1]}\" values\n";
  s += "  if [[ \"$cur\" == -*=* ]]; then\n";
  s += "    if " + fn + "_asks \"$path ${cur%%=*}\"; then\n";
  s += "      " + fn + "_server \"${cur%%=*}=\" \"${cur#*=}\"\n";
  s += "      return\n";
  s += "    fi\n";
  s += "    values=\"$(" + fn + "_values \"$path ${cur%%=*}\")\"\n";
  s += "    if [[ -n \"$values\" ]]; then\n";
  s += "      COMPREPLY=($(compgen -P \"${cur%%=*}=\" -W \"$values\" -- \"${cur#*=}\"))\n";
  s += "      return\n";
  s += "    fi\n";
  s += "  fi\n";
  s += "  if [[ \"$cur\" == \"=\" ]]; then\n";
  s += "    cur=\"\"\n";
  s += "  elif [[ \"$prev\" == \"=\" ]] && ((COMP_CWORD > 1)); then\n";
  s += "    prev=\"${COMP_WORDS[COMP_CWORD - 2]}\"\n";
  s += "  fi\n";
  s += "  if [[ \"$prev\" == -* && \"$value_flags\" == *\" $prev \"* ]]; then\n";
  s += "    if " + fn + "_asks \"$path $prev\"; then\n";
  s += "      " + fn + "_server \"\" \"$cur\"\n";
  s += "      return\n";
  s += "    fi\n";
  s += "    values=\"$(" + fn + "_values \"$path $prev\")\"\n";
  s += "    if [[ -n \"$values\" ]]; then\n";
  s += "      COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n";
  s += "    else\n";
  s += "      COMPREPLY=()\n";
  s += "      compopt -o default 2>/dev/null\n";
  s += "    fi\n";
  s += "    return\n";
  s += "  fi\n";
  s += "  if [[ \"$cur\" == -* ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n";
  s += "  else\n";
  s += "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n\n";
  s += "complete -F " + fn + " " + name + "\n";
  return s;
}

std::string ZshCompletion(const Command& root) {
  const std::string fn = ZshName(root);
  std::string s = "#compdef " + root.Name() + "\n";
  s += "# zsh completion for " + root.Name() + ", generated from its command tree.\n\n";
  // The values of a flag from the server: the line as typed goes to the program it names, the value typed so
  // far last (with a "--flag=" typed in the same word). Nothing found offers nothing.
  s += "__kelvo_server_values() {\n"
       "  local out line directive=" +
       std::to_string(kDirectiveNoFiles) +
       "\n"
       "  local -a args vals descs opts\n"
       "  args=(\"${(@Q)__kelvo_line[2,-2]}\")\n"
       "  out=$(\"${(Q)__kelvo_line[1]}\" " +
       kCompleteCommand +
       " \"${args[@]}\" \"${(Q)IPREFIX}${(Q)PREFIX}\" 2>/dev/null </dev/null)\n"
       "  for line in \"${(@f)out}\"; do\n"
       "    case $line in\n"
       "      '') ;;\n"
       "      :*) directive=${line#:} ;;\n"
       "      *$'\\t'*) vals+=(\"${line%%$'\\t'*}\"); descs+=(\"${line%%$'\\t'*}  -- ${line#*$'\\t'}\") ;;\n"
       "      *) vals+=(\"$line\"); descs+=(\"$line\") ;;\n"
       "    esac\n"
       "  done\n"
       "  (( ${#vals} )) || return 1\n"
       "  opts=(\"$@\")\n"
       "  (( directive & " +
       std::to_string(kDirectiveNoSpace) +
       " )) && opts+=(-S '')\n"
       "  compadd \"${opts[@]}\" -l -d descs -a vals\n"
       "}\n\n";
  WalkTree(root, [&](const Command& cmd) { s += ZshFunction(cmd); });
  // Autoloaded from fpath, the file is the body of the function; sourced, it registers the function.
  s += "if [[ $funcstack[1] == " + fn + " ]]; then\n  " + fn + " \"$@\"\nelse\n  compdef " + fn + " " +
       root.Name() + "\nfi\n";
  return s;
}

std::string FishCompletion(const Command& root) {
  std::vector<std::string> paths, value_flags;
  WalkTree(root, [&](const Command& cmd) {
    if (cmd.Parent()) paths.push_back(FishQuote(cmd.FullPath()));
    for (const auto& f : cmd.Flags()) {
      if (f->is_bool) continue;
      for (const auto& n : TypedNames(*f)) value_flags.push_back(n);
    }
  });
  std::sort(value_flags.begin(), value_flags.end());
  value_flags.erase(std::unique(value_flags.begin(), value_flags.end()), value_flags.end());

  std::string s = "# fish completion for " + root.Name() + ", generated from its command tree.\n\n";
  s += "set -g __kelvo_paths " + Join(paths, " ") + "\n";
  s += "set -g __kelvo_value_flags " + Join(value_flags, " ") + "\n\n";
  // The command path the words before the cursor name ("kelvo list"), skipping flags and their values.
  s += "function __kelvo_path\n"
       "    set -l words (commandline -opc)\n"
       "    set -l path kelvo\n"
       "    set -l skip 0\n"
       "    for w in $words[2..-1]\n"
       "        if test $skip = 1\n"
       "            set skip 0\n"
       "            continue\n"
       "        end\n"
       "        switch $w\n"
       "            case '--*=*'\n"
       "                continue\n"
       "            case '-*'\n"
       "                contains -- $w $__kelvo_value_flags; and set skip 1\n"
       "                continue\n"
       "        end\n"
       "        contains -- \"$path $w\" $__kelvo_paths; and set path \"$path $w\"\n"
       "    end\n"
       "    echo $path\n"
       "end\n\n"
       "function __kelvo_at\n"
       "    test (__kelvo_path) = $argv[1]\n"
       "end\n\n"
       "function __kelvo_in\n"
       "    set -l path (__kelvo_path)\n"
       "    test $path = $argv[1]; or string match -q -- \"$argv[1] *\" $path\n"
       "end\n\n"
       // The values of a flag from the server, through the program the line names; the directive line is
       // the protocol's, not a candidate.
       "function __kelvo_server_values\n"
       "    set -l words (commandline -opc)\n"
       "    set -l cur (commandline -ct | string unescape)\n"
       "    $words[1] " +
       std::string(kCompleteCommand) +
       " $words[2..-1] \"$cur\" 2>/dev/null </dev/null | string match -v -r '^:'\n"
       "end\n\n"
       "complete -c kelvo -f\n";
  WalkTree(root, [&](const Command& cmd) {
    const std::string path = cmd.FullPath();
    const std::string at = " -n " + FishQuote("__kelvo_at '" + path + "'");
    s += "\n# " + path + "\n";
    for (const Command* c : SortedChildren(cmd))
      s +=
          "complete -c kelvo" + at + " -a " + FishQuote(c->Name()) + " -d " + FishQuote(c->short_text) + "\n";
    if (!cmd.Parent()) s += "complete -c kelvo" + at + " -a help -d 'Help about any command'\n";
    const auto& values = !cmd.valid_args.empty() ? cmd.valid_args : cmd.arg_values;
    for (const auto& v : values) s += "complete -c kelvo" + at + " -a " + FishQuote(v) + "\n";
    if (cmd.Children().empty() && values.empty()) s += "complete -c kelvo" + at + " -F\n";
    for (const Flag* f : OwnFlags(cmd)) s += FishFlag(cmd, *f);
    s += "complete -c kelvo" + at + " -s h -l help -d " + FishQuote("help for " + cmd.Name()) + "\n";
  });
  return s;
}

int Complete(Context& ctx, const Command& root, const std::vector<std::string>& words, std::ostream& out) {
  const auto start = std::chrono::steady_clock::now();
  ctx.reload_on_hangup = false;
  // The configuration's warnings would land in the prompt.
  static const auto quiet =
      std::make_shared<log::LoggerImpl>(std::make_shared<DiscardOutput>(), "PANIC", "TEXT");
  ctx.config_logger = quiet.get();
  std::vector<std::string> notes;
  std::chrono::nanoseconds limit = kCompleteTimeout;
  if (std::string text = ctx.env.Get("KELVO_COMPLETE_TIMEOUT"); !text.empty()) {
    auto ns = config::ParseDuration(text);
    if (ns && *ns > 0)
      limit = std::chrono::nanoseconds(*ns);
    else
      notes.push_back("KELVO_COMPLETE_TIMEOUT=" + text + " is not a positive duration; 1s is used");
  }
  Completer c(ctx, start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  int directive = kDirectiveNoFiles;
  Typed t = ReadWords(root, words);
  if (t.value_of) {
    const ServerValues kind = KindOf(*t.value_of, t);
    if (kind == ServerValues::kSourceList) directive |= kDirectiveNoSpace;
    if (kind != ServerValues::kNone) {
      // What arrived before a failure is not offered: a list cut short is no list.
      if (auto r = c.FromServer(kind, t); !r) {
        c.Note(c.Socket().empty() ? r.error().message : r.error().message + " (socket " + c.Socket() + ")");
        c.Drop();
      }
    } else {
      for (const auto& v : t.value_of->values)
        if (v.starts_with(t.partial)) c.Offer(v);
    }
  } else if (t.partial.starts_with("-")) {
    for (const Flag* f : AllFlags(*t.cmd))
      if (("--" + f->name).starts_with(t.partial)) c.Offer("--" + f->name, f->help);
    if (std::string("--help").starts_with(t.partial)) c.Offer("--help", "help for " + t.cmd->Name());
  } else {
    if (t.args.empty())
      for (const Command* sub : SortedChildren(*t.cmd))
        if (sub->Name().starts_with(t.partial)) c.Offer(sub->Name(), sub->short_text);
    const auto& values = !t.cmd->valid_args.empty() ? t.cmd->valid_args : t.cmd->arg_values;
    for (const auto& v : values)
      if (v.starts_with(t.partial)) c.Offer(v);
  }
  if (c.Offered().empty() && c.Notes().empty()) c.Note("no value starts with " + Quote(t.partial));
  out << c.Offered() << ':' << directive << '\n';
  out.flush();
  notes.insert(notes.end(), c.Notes().begin(), c.Notes().end());
  AppendLog(ctx.env.Get("KELVO_COMPLETE_LOG"), words, notes);
  return 0;
}

}  // namespace kelvo::cli
