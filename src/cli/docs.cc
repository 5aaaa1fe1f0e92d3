/*
 * Turns the command tree into a man(7) page. BuildDocTree builds the tree and records which
 * environment variable each gated command or flag needs; ManPage then writes the sections in a
 * fixed order and walks the commands below the root, with ManCommand and FlagEntry writing the
 * entries. Text must be escaped exactly once: Roff does it, reached mostly through Bold, Italic,
 * RoffLines and RoffVerbatim, so these take raw text and their results are appended as they are.
 * Gates are stored and looked up under the same keys, a command path or the result of FlagKey.
 */
#include "cli/docs.h"

#include <algorithm>
#include <functional>

#include "cli/tree.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::cli {

namespace {

// The flag name follows the last space of the key, as in "kelvo sync --pin". ManPage relies on
// this when it cuts a key at its last space to get the command that owns it.
std::string FlagKey(const Command& cmd, const Flag& f) {
  return cmd.FullPath() + " --" + f.name;
}

// Walks the tree downwards and passes each command's effective gate on to its children. A gate of
// its own replaces the inherited one, and a flag without a gate takes that of its command. Ungated
// entries are not stored at all, so a missing key means "no gate".
void CollectGates(const Command& cmd, const std::string& inherited, Gates& gates) {
  const std::string& gate = cmd.gate.empty() ? inherited : cmd.gate;
  if (!gate.empty()) gates.emplace(cmd.FullPath(), gate);
  for (const auto& f : cmd.Flags()) {
    const std::string& flag_gate = f->gate.empty() ? gate : f->gate;
    if (!flag_gate.empty()) gates.emplace(FlagKey(cmd, *f), flag_gate);
  }
  for (const auto& c : cmd.Children()) CollectGates(*c, gate, gates);
}

// ---- man(7) ----

// Text for a roff text line or macro argument: backslashes and hyphens escaped (so options copy as typed),
// non-ASCII as named code points.
std::string Roff(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8::Decode(s, i, &cp);
    // Decode reports how many bytes the code point took; the loop ends only because this moves i
    // forward.
    i += n;
    if (cp == '\\') {
      out += "\\e";
    } else if (cp == '-') {
      out += "\\-";
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      // At least four hexadecimal digits, padded with zeros: U+00E9 becomes \[u00E9], while a code
      // point above U+FFFF takes five or six.
      out += Sprintf("\\[u%04X]", static_cast<unsigned>(cp));
    }
  }
  return out;
}

// Escaped text as lines; a line that would start with a control character gets a zero-width guard, and
// leading blanks (which would break the filled line) are dropped.
std::string RoffLines(std::string_view text) {
  std::string out;
  for (const auto& raw : Split(text, '\n')) {
    std::string_view line = raw;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) continue;
    std::string esc = Roff(line);
    // The line is not empty here, so esc has a first character to look at. Without the guard, text
    // such as ".conf files" would be taken as a macro call and vanish from the page.
    if (esc[0] == '.' || esc[0] == '\'') out += "\\&";
    out += esc + "\n";
  }
  return out;
}

// Lines kept as typed, indented (examples and the indented blocks of long texts).
std::string RoffVerbatim(const std::vector<std::string>& lines) {
  // .nf turns filling off, so line breaks stay as given; the .fi and .RE at the end must undo both
  // requests or the rest of the page would keep this layout.
  std::string out = ".RS 4\n.nf\n";
  for (const auto& l : lines) {
    std::string esc = Roff(l);
    // Empty lines are kept in this mode, unlike in RoffLines, so esc must be checked before its
    // first character is read.
    if (!esc.empty() && (esc[0] == '.' || esc[0] == '\'')) out += "\\&";
    out += esc + "\n";
  }
  return out + ".fi\n.RE\n";
}

// Blank-line separated paragraphs; a paragraph indented by two spaces is shown as typed.
std::string RoffParagraphs(std::string_view text) {
  std::string out;
  std::vector<std::string> para;
  auto flush = [&] {
    if (para.empty()) return;
    // One line without the indent is enough to make the whole paragraph ordinary filled text.
    bool verbatim =
        std::all_of(para.begin(), para.end(), [](const std::string& l) { return l.starts_with("  "); });
    if (verbatim) {
      // Only the two marking spaces go; deeper indentation survives, so a line indented by four
      // spaces keeps two.
      for (auto& l : para) l = l.substr(2);
      out += ".PP\n" + RoffVerbatim(para);
    } else {
      out += ".PP\n" + RoffLines(Join(para, "\n"));
    }
    para.clear();
  };
  for (const auto& line : Split(text, '\n')) {
    if (TrimSpace(line).empty()) {
      flush();
    } else {
      para.push_back(line);
    }
  }
  // The last paragraph has no blank line after it to trigger the flush. If the text did end in
  // one, para is empty and this does nothing.
  flush();
  return out;
}

// The closing \fR goes back to the roman font, not to the font in use before, so Bold and Italic
// are placed side by side and not nested.
std::string Bold(std::string_view s) {
  return "\\fB" + Roff(s) + "\\fR";
}
std::string Italic(std::string_view s) {
  return "\\fI" + Roff(s) + "\\fR";
}

std::string GateOf(const Gates& gates, const std::string& key) {
  auto it = gates.find(key);
  return it == gates.end() ? "" : it->second;
}

// .TP takes the next output line as the tag and what follows as the indented body. The names and
// the type must therefore share one line, ended before the help text starts.
std::string FlagEntry(const Flag& f, const std::string& note) {
  std::string out = ".TP\n";
  if (f.shorthand) out += Bold(std::string("-") + f.shorthand) + ", ";
  out += Bold("--" + f.name);
  if (!f.type_name.empty()) out += " " + Italic(f.type_name);
  out += "\n";
  std::string text = OneLine(f.help);
  if (!f.default_text.empty()) text += " (default " + f.default_text + ")";
  // Help texts often lack a full stop; the notes after them are sentences of their own.
  auto add = [&text](const std::string& sentence) {
    // With help "Port", default 80 and one note, the text becomes "Port (default 80)." followed by
    // the note. If text is still empty, the sentence starts with a space, which RoffLines drops.
    if (!text.empty() && !text.ends_with('.')) text += '.';
    text += " " + sentence;
  };
  if (!f.deprecated.empty()) add("Deprecated: " + OneLine(f.deprecated));
  if (!note.empty()) add(note);
  out += RoffLines(text);
  return out;
}

std::string GateNote(const std::string& variable) {
  return variable.empty() ? "" : "Present only when " + variable + " is set to a non-empty value.";
}

std::string ManCommand(const Command& cmd, const Gates& gates) {
  const std::string path = cmd.FullPath();
  std::string out = ".SS " + Roff(path) + "\n";
  // Everything after the first space in use is argument syntax: "run git-builder" gives
  // "git-builder", and a single word gives nothing.
  auto sp = cmd.use.find(' ');
  std::string extra = sp == std::string::npos ? "" : cmd.use.substr(sp + 1);
  if (cmd.run) {
    out += Bold(path);
    if (!extra.empty()) out += " " + Roff(extra);
    out += " [" + Italic("flags") + "]\n";
  }
  if (!cmd.Children().empty()) {
    // A command that runs and also has subcommands gets two synopsis lines; without .br they would
    // be filled into one.
    if (cmd.run) out += ".br\n";
    out += Bold(path) + " " + Italic("command") + "\n";
  }
  out += RoffParagraphs(cmd.short_text);
  if (!cmd.long_text.empty() && cmd.long_text != cmd.short_text) out += RoffParagraphs(cmd.long_text);
  if (!cmd.deprecated.empty()) out += ".PP\n" + RoffLines("Deprecated: " + OneLine(cmd.deprecated));
  std::string gate = GateOf(gates, path);
  if (!gate.empty()) {
    out += ".PP\nAttached only when " + Bold(gate) + " is set to a non-empty value.\n";
  }
  if (!cmd.Children().empty()) {
    std::vector<std::string> names;
    // The names are escaped by Bold here, so the finished sentence is appended directly. RoffLines
    // would escape the font changes a second time and print them as text.
    for (const Command* c : SortedChildren(cmd)) names.push_back(Bold(c->Name()));
    out += ".PP\nSubcommands: " + Join(names, ", ") + ".";
    if (!cmd.run) out += " Without one it prints its help.";
    out += "\n";
  }
  // A fixed list of values takes precedence over the count. The minimum is mentioned only when no
  // maximum is set, and min_args is tested for presence before it is read.
  if (!cmd.valid_args.empty()) {
    std::vector<std::string> vals;
    for (const auto& v : cmd.valid_args) vals.push_back(Bold(v));
    out += ".PP\nArguments: one of " + Join(vals, ", ") + ".\n";
  } else if (cmd.min_args && *cmd.min_args > 0 && !cmd.max_args) {
    out += ".PP\n" +
           RoffLines(Sprintf("Takes at least %zu argument%s.", *cmd.min_args, *cmd.min_args == 1 ? "" : "s"));
  }
  auto own = OwnFlags(cmd);
  if (!own.empty()) {
    out += ".PP\nOptions:\n";
    for (const Flag* f : own) {
      // In a gated command the paragraph above already names the variable that CollectGates handed
      // down to its flags, so the note is added only where the command itself is ungated.
      std::string note = gate.empty() ? GateNote(GateOf(gates, FlagKey(cmd, *f))) : "";
      if (f->persistent) note = (note.empty() ? "" : note + " ") + "Applies to the subcommands too.";
      out += FlagEntry(*f, note);
    }
  }
  std::vector<std::string> inherited;
  // Flags owned by the root have an owner without a parent and are left out, because the OPTIONS
  // section lists them once for all commands.
  for (const auto& [f, owner] : InheritedFlags(cmd))
    if (owner->Parent()) inherited.push_back(Bold("--" + f->name) + " (of " + Bold(owner->FullPath()) + ")");
  if (!inherited.empty()) out += ".PP\nAlso takes " + Join(inherited, ", ") + ".\n";
  if (!cmd.example.empty()) {
    std::vector<std::string> lines;
    for (const auto& l : Split(cmd.example, '\n')) {
      std::string_view t = l;
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      // Blank lines and leading spaces are dropped, so commands and their "- ..." explanations all
      // start at the same column.
      if (!t.empty()) lines.emplace_back(t);
    }
    out += ".PP\nExamples:\n" + RoffVerbatim(lines);
  }
  return out;
}

}  // namespace

DocTree BuildDocTree(const TreeBuilder& build) {
  DocTree out;
  // The flags are allocated before build runs because the root's flags are bound to them. Being on
  // the heap, they keep their address when the DocTree is moved to the caller.
  out.globals = std::make_unique<GlobalFlags>();
  out.root = build(*out.globals);
  CollectGates(*out.root, "", out.gates);
  return out;
}

std::string ManPage(const DocTree& tree, const std::string& version, const std::string& date) {
  const Command& root = *tree.root;
  const std::string name = root.Name();
  std::string summary = root.long_text.empty() ? root.short_text : root.long_text;
  // The NAME line shows the summary without its full stop; DESCRIPTION adds one again, so the stop
  // is neither missing nor doubled there.
  if (summary.ends_with('.')) summary.pop_back();

  std::string s;
  s += ".\\\" Generated from the command tree by kelvo-gen-docs; change the commands, not this file.\n";
  // Arguments containing spaces need the quotes, or .TH would split them into several fields.
  s += ".TH " + ToUpper(name) + " 1 \"" + date + "\" \"" + Roff(name + " " + version) +
       "\" \"User Commands\"\n";
  s += ".nh\n.ad l\n";
  s += ".SH NAME\n" + Roff(name) + " \\- " + Roff(summary) + "\n";

  s += ".SH SYNOPSIS\n";
  s += Bold(name) + " [" + Italic("options") + "] " + Italic("command") + " [" + Italic("subcommand") +
       "] [" + Italic("flags") + "] [" + Italic("arguments") + "]\n.br\n";
  s += Bold(name + " --version") + "\n.br\n";
  s += Bold(name + " help") + " [" + Italic("command") + " ...]\n";

  s += ".SH DESCRIPTION\n";
  s += RoffParagraphs(summary + ".");
  s += ".PP\n" +
       RoffLines(
           "kelvo talks to the server's administrative HTTP interface over the server's Unix-domain "
           "socket or, for the commands that support remote use, over HTTP or HTTPS with an API token. "
           "It reads the server's own configuration file, runs one command and prints for people "
           "(aligned text) or for programs (--output-format json). Results go to standard output, "
           "notices and progress to standard error.");
  s += ".PP\n" +
       RoffLines(
           "Every command has --help; \"kelvo help command\" does the same. A group command without a "
           "subcommand prints its help and succeeds without reading any configuration.");
  if (!tree.gates.empty()) {
    s += ".PP\n" + RoffLines(
                       "Some commands and flags are present only when an environment variable is set to a "
                       "non-empty value; their entries below name it (see ENVIRONMENT).");
  }

  s += ".SH OPTIONS\n";
  for (const Flag* f : OwnFlags(root)) {
    // The reverse of ManCommand: for the root, reaching the subcommands is the normal case, so the
    // flags that do not are the ones marked.
    std::string note = f->persistent ? "" : "Only for kelvo itself, not for its commands.";
    s += FlagEntry(*f, note);
  }
  s += ".TP\n" + Bold("-h") + ", " + Bold("--help") + "\n" +
       RoffLines("Show the help of kelvo or of a command.");

  s += ".SH COMMANDS\n";
  // The walk starts at the root's children, since the root's own synopsis and flags are already
  // written above.
  for (const Command* c : SortedChildren(root))
    WalkTree(*c, [&](const Command& cmd) { s += ManCommand(cmd, tree.gates); });

  s += ".SH ENVIRONMENT\n";
  auto env = [&](const std::string& var, const std::string& text) {
    s += ".TP\n" + Bold(var) + "\n" + RoffLines(text);
  };
  env("VORLAN_PM_CONFIG", "The configuration file, when --config is not given.");
  // Written without env because the name mixes fixed parts in bold with placeholders in italics,
  // and env sets the whole name in bold.
  s += ".TP\n" + Bold("VORLANPM_") + Italic("SECTION") + Bold("_") + Italic("KEY") + "\n" +
       RoffLines(
           "Overrides the configuration key KEY of section SECTION, for example "
           "VORLANPM_SERVER_SOCKFILEDIR=/tmp/sock.");
  env("VORLANPM_ADDRESS",
      "The remote server address for the commands that support remote use, when --address is not given.");
  env("VORLANPM_TOKEN", "The API token for the remote connection; required when a remote address is used.");
  env("VORLANPM_ENCRYPTION_KEY", "The encryption key, instead of the key file.");
  // Each gate with what it attaches; what a gated command brings along is left to that command's entry.
  std::map<std::string, std::vector<std::string>> attaches;
  // Cutting "kelvo sync --pin" at its last space gives "kelvo sync". If that is gated too, the
  // flag comes along with its command and is not listed. The map keeps variables and keys sorted,
  // so the text is the same on each run.
  for (const auto& [key, var] : tree.gates)
    if (!tree.gates.contains(key.substr(0, key.rfind(' ')))) attaches[var].push_back(key);
  for (const auto& [var, what] : attaches)
    env(var, "When set to a non-empty value, attaches " + Join(what, ", ") + ".");
  s += ".PP\n" + RoffLines("HTTP proxy variables (http_proxy, https_proxy, ...) are never used.");

  s += ".SH FILES\n";
  s += ".TP\n" + Bold("/etc/vorlan-pm/vorlan-pm.gcfg") + "\n" +
       RoffLines(
           "The server's configuration file, read when neither --config nor VORLAN_PM_CONFIG names one. When "
           "it "
           "does not exist, kelvo runs on built-in defaults.");
  s += ".TP\n" + Bold("/var/run/vorlan-pm/vorlan-pm.sock") + "\n" +
       RoffLines(
           "The server's socket under the built-in defaults; otherwise vorlan-pm.sock in the directory "
           "[Server] SockFileDir of the configuration.");
  s += ".TP\n" + Italic("DataDir") + Bold("/vorlan-pm.key") + "\n" +
       RoffLines(
           "The encryption key file that encrypt uses when neither VORLANPM_ENCRYPTION_KEY nor "
           "[Server] EncryptionKeyPath gives the key.");

  s += ".SH EXIT STATUS\n";
  s += ".TP\n" + Bold("0") + "\n" + RoffLines("Success, including help and group commands.");
  s += ".TP\n" + Bold("1") + "\n" +
       RoffLines(
           "Failure. The error is printed as \"Error: text\" on standard error, followed by the command's "
           "usage on "
           "standard output when the command line itself was at fault. Problems that stop kelvo before a "
           "command "
           "can run (no configuration file, no socket, no token) are one plain line on standard output.");
  return s;
}

}  // namespace kelvo::cli
