#include <algorithm>

#include "cli/parser.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

// Case patterns of `__kelvo_complete_values` for the flags with fixed values, keyed "<command path> <flag>".
// A persistent flag matches below its command too; exact patterns come first, so a command's own flag wins
// over an inherited one of the same name.
void CollectValues(const Command& cmd, std::string& exact, std::string& inherited) {
  const std::string path = cmd.FullPath();
  for (const auto& f : cmd.Flags()) {
    if (f->hidden || f->values.empty()) continue;
    std::vector<std::string> names{"--" + f->name};
    if (f->shorthand) names.push_back(std::string("-") + f->shorthand);
    std::vector<std::string> own, below;
    for (const auto& n : names) {
      own.push_back("\"" + path + " " + n + "\"");
      below.push_back("\"" + path + " \"*\" " + n + "\"");
    }
    const std::string body = ") values=\"" + Join(f->values, " ") + "\" ;;\n";
    exact += "    " + Join(own, "|") + body;
    if (f->persistent) inherited += "    " + Join(below, "|") + body;
  }
  for (const auto& c : cmd.Children()) CollectValues(*c, exact, inherited);
}

void Collect(const Command& cmd, std::string& cases, std::string& value_flags) {
  std::vector<std::string> words, flags;
  for (const auto& c : cmd.Children()) words.push_back(c->Name());
  for (const auto& v : cmd.valid_args) words.push_back(v);
  if (!cmd.Parent()) words.push_back("help");
  for (const Command* p = &cmd; p; p = p->Parent()) {
    for (const auto& f : p->Flags()) {
      if (p != &cmd && !f->persistent) continue;
      if (f->hidden) continue;
      flags.push_back("--" + f->name);
      if (f->shorthand) flags.push_back(std::string("-") + f->shorthand);
      if (!f->is_bool) {
        value_flags += " --" + f->name;
        if (f->shorthand) value_flags += std::string(" -") + f->shorthand;
      }
    }
  }
  flags.push_back("--help");
  flags.push_back("-h");
  std::string path = cmd.FullPath();
  cases += "    \"" + path + "\")\n      words=\"" + Join(words, " ") + "\"\n      flags=\"" +
           Join(flags, " ") + "\"\n      ;;\n";
  for (const auto& c : cmd.Children()) Collect(*c, cases, value_flags);
}

}  // namespace

std::string BashCompletion(const Command& root) {
  std::string cases, value_flags, exact_values, inherited_values;
  Collect(root, cases, value_flags);
  CollectValues(root, exact_values, inherited_values);
  // Deduplicate the list of flags that take a value.
  auto parts = Split(value_flags, ' ');
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  std::string name = root.Name();
  std::string fn = "__" + name + "_complete";
  std::string s;
  s += "# bash completion for " + name + "\n";
  s += fn + "_children()\n{\n  local path=\"$1\" words flags\n  case \"$path\" in\n" + cases +
       "    *)\n      words=\"\"\n      flags=\"\"\n      ;;\n  esac\n  printf '%s\\n%s\\n' \"$words\" "
       "\"$flags\"\n}\n\n";
  s += fn + "_values()\n{\n  local values=\"\"\n  case \"$1\" in\n" + exact_values + inherited_values +
       "  esac\n  printf '%s\\n' \"$values\"\n}\n\n";
  s += fn + "()\n{\n";
  s += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "  local value_flags=\" " + Join(parts, " ") + " \"\n";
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
  // A flag's fixed values: "--type=va" as one word, or after "--type" (bash splits "--type=va" at the "=").
  s += "  local prev=\"${COMP_WORDS[COMP_CWORD - 1]}\" values\n";
  s += "  if [[ \"$cur\" == -*=* ]]; then\n";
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
  s += "  if [[ \"$prev\" == -* ]]; then\n";
  s += "    values=\"$(" + fn + "_values \"$path $prev\")\"\n";
  s += "    if [[ -n \"$values\" ]]; then\n";
  s += "      COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n";
  s += "      return\n";
  s += "    fi\n";
  s += "  fi\n";
  s += "  if [[ \"$cur\" == -* ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n";
  s += "  else\n";
  s += "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n\n";
  s += "complete -o default -F " + fn + " " + name + "\n";
  return s;
}

}  // namespace kelvo::cli
