#include <algorithm>

#include "cli/parser.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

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
  cases += "    \"" + path + "\")\n      words=\"" + Join(words, " ") + "\"\n      flags=\"" + Join(flags, " ") +
           "\"\n      ;;\n";
  for (const auto& c : cmd.Children()) Collect(*c, cases, value_flags);
}

}  // namespace

std::string BashCompletion(const Command& root) {
  std::string cases, value_flags;
  Collect(root, cases, value_flags);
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
       "    *)\n      words=\"\"\n      flags=\"\"\n      ;;\n  esac\n  printf '%s\\n%s\\n' \"$words\" \"$flags\"\n}\n\n";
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
  s += "    if [[ \" $words \" == *\" $w \"* ]] && [[ -n \"$(" + fn + "_children \"$path $w\" | tail -n 1)\" ]]; then\n";
  s += "      path=\"$path $w\"\n";
  s += "    fi\n";
  s += "  done\n";
  s += "  info=\"$(" + fn + "_children \"$path\")\"\n";
  s += "  words=\"${info%%$'\\n'*}\"\n";
  s += "  flags=\"${info#*$'\\n'}\"\n";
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
