/*
 * Implements one node of the command tree: lookup of subcommands and flags, registration of typed
 * flags, and the usage and help texts. Registering a flag writes its default into the caller's
 * variable at once and stores a setter that later parses text into that same variable, so the
 * variable must outlive the command. A parent owns its children and each child points back to it;
 * full paths, inherited flags and the global part of the usage text are found by walking up those
 * pointers. Closed gates destroy commands and flags, so pointers to these must not be kept across
 * that step.
 */
#include "cli/command.h"

#include <algorithm>
#include <charconv>

#include "util/csv.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

// The number must fill the whole value: "12x" stops at the x and is refused, as are a leading
// space and a plus sign. For an unsigned type "-1" is refused too, instead of wrapping round to a
// huge value.
template <class T>
Result<T> ParseNumber(const std::string& flag, const std::string& value) {
  T out{};
  const char* b = value.data();
  const char* e = b + value.size();
  auto [p, ec] = std::from_chars(b, e, out);
  if (value.empty() || ec != std::errc() || p != e) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "not a valid integer";
    return Fail(Sprintf("invalid argument \"%s\" for \"--%s\" flag: %s", value.c_str(), flag.c_str(), why));
  }
  return out;
}

}  // namespace

// The name is the first word of the use text: "import [flags]" gives "import".
std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

// Climbs to the root and joins the names with spaces on the way back, as in "kelvo build".
std::string Command::FullPath() const {
  return parent_ ? parent_->FullPath() + " " + Name() : Name();
}

// Looks at direct children only, in the order they were added. A child's aliases are tried before
// the next child's name, so an earlier alias wins over a later name. The tree keeps ownership of
// the result, which is null when nothing matches.
Command* Command::Find(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
    if (std::find(c->aliases.begin(), c->aliases.end(), name) != c->aliases.end()) return c.get();
  }
  return nullptr;
}

// The returned reference stays good while more children are added, because the vector holds
// pointers and not the commands themselves. The child keeps the parent's address, so the parent
// must stay where it is.
Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Closed children go first, each with its whole subtree, and the recursion then visits only those
// that remain. An empty gate means that the item is not gated.
void Command::DetachClosedGates(const Environment& env) {
  std::erase_if(children_,
                [&](const std::unique_ptr<Command>& c) { return !c->gate.empty() && !env.Enabled(c->gate); });
  std::erase_if(flags_,
                [&](const std::unique_ptr<Flag>& f) { return !f->gate.empty() && !env.Enabled(f->gate); });
  for (auto& c : children_) c->DetachClosedGates(env);
}

// The flag does not move when others are added, so callers can go on to set marks such as hidden
// on the reference.
Flag& Command::AddFlag(std::unique_ptr<Flag> f) {
  flags_.push_back(std::move(f));
  return *flags_.back();
}

// Each use replaces the value, so the last one wins. An empty default gets no mention in the usage
// text.
Flag& Command::StringFlag(std::string* target, std::string name, char shorthand, std::string def,
                          std::string help) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->help = std::move(help);
  f->type_name = "string";
  if (!def.empty()) f->default_text = "\"" + def + "\"";
  f->set = [target](const std::string& v) -> Result<void> {
    *target = v;
    return {};
  };
  return AddFlag(std::move(f));
}

// Adds only the mark; the setter is still that of StringFlag and takes any bytes.
Flag& Command::TextFlag(std::string* target, std::string name, char shorthand, std::string def,
                        std::string help) {
  Flag& f = StringFlag(target, std::move(name), shorthand, std::move(def), std::move(help));
  f.utf8_only = true;
  return f;
}

// No type name is set, so the usage table shows the flag alone, and only a default of true is
// mentioned.
Flag& Command::BoolFlag(bool* target, std::string name, char shorthand, bool def, std::string help) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->help = std::move(help);
  f->is_bool = true;
  if (def) f->default_text = "true";
  std::string fname = f->name;
  f->set = [target, fname](const std::string& v) -> Result<void> {
    // Only these spellings count. "yes" or "tRUE" is an error and leaves the variable as it was.
    if (v == "true" || v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "True") {
      *target = true;
    } else if (v == "false" || v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "False") {
      *target = false;
    } else {
      return Fail(
          Sprintf("invalid argument \"%s\" for \"--%s\" flag: not a boolean", v.c_str(), fname.c_str()));
    }
    return {};
  };
  return AddFlag(std::move(f));
}

// Shared by the three integer flags. The text is parsed into a temporary first, so a bad value
// leaves the variable unchanged. A default of 0 is not shown in the usage text.
template <class T>
static std::unique_ptr<Flag> NumberFlag(T* target, std::string name, char shorthand, T def, std::string help,
                                        const char* type) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->help = std::move(help);
  f->type_name = type;
  if (def != 0) f->default_text = std::to_string(def);
  std::string fname = f->name;
  f->set = [target, fname](const std::string& v) -> Result<void> {
    auto n = ParseNumber<T>(fname, v);
    if (!n) return Err(n);
    *target = *n;
    return {};
  };
  return f;
}

Flag& Command::IntFlag(int* target, std::string name, char shorthand, int def, std::string help) {
  return AddFlag(NumberFlag<int>(target, std::move(name), shorthand, def, std::move(help), "int"));
}
Flag& Command::Int64Flag(int64_t* target, std::string name, char shorthand, int64_t def, std::string help) {
  return AddFlag(NumberFlag<int64_t>(target, std::move(name), shorthand, def, std::move(help), "int"));
}
Flag& Command::Uint64Flag(uint64_t* target, std::string name, char shorthand, uint64_t def,
                          std::string help) {
  return AddFlag(NumberFlag<uint64_t>(target, std::move(name), shorthand, def, std::move(help), "uint"));
}

namespace {

using SplitFunc = std::function<Result<std::vector<std::string>>(const std::string& value)>;

// Repeated uses add up, but the first one discards the default: with default {a}, the values "b,c"
// and then "d" give b, c, d. An empty first value therefore clears the default and leaves the list
// empty.
std::unique_ptr<Flag> ListFlag(std::vector<std::string>* target, std::string name, char shorthand,
                               std::vector<std::string> def, std::string help, SplitFunc split) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->help = std::move(help);
  f->type_name = "strings";
  if (!def.empty()) f->default_text = "[" + Join(def, ",") + "]";
  // Held through a shared pointer because the setter is a const lambda and could not change a
  // plain captured bool; copies of the setter also share the one mark.
  auto fresh = std::make_shared<bool>(true);
  f->set = [target, fresh, split = std::move(split)](const std::string& v) -> Result<void> {
    if (*fresh) target->clear();  // the first use replaces the default
    *fresh = false;
    if (v.empty()) return {};
    // A value that cannot be split adds nothing, though by now the default is already gone.
    auto parts = split(v);
    if (!parts) return std::unexpected(parts.error());
    for (auto& part : *parts) target->push_back(std::move(part));
    return {};
  };
  return f;
}

}  // namespace

// Splits at each comma, with no special meaning for quotes; CsvListFlag is the one for items that
// contain commas.
Flag& Command::StringListFlag(std::vector<std::string>* target, std::string name, char shorthand,
                              std::vector<std::string> def, std::string help) {
  return AddFlag(
      ListFlag(target, std::move(name), shorthand, std::move(def), std::move(help),
               [](const std::string& v) -> Result<std::vector<std::string>> { return Split(v, ','); }));
}

// Quotes protect commas: "a,b",c gives the two items a,b and c, where StringListFlag would give
// three.
Flag& Command::CsvListFlag(std::vector<std::string>* target, std::string name, char shorthand,
                           std::vector<std::string> def, std::string help) {
  // Copied before the name is moved into ListFlag, since the splitter needs it for its error text.
  std::string fname = name;
  return AddFlag(ListFlag(target, std::move(name), shorthand, std::move(def), std::move(help),
                          [fname](const std::string& v) -> Result<std::vector<std::string>> {
                            // One record: what follows its line end is not read, as a CSV reader asked for
                            // one record does.
                            csv::Reader reader(v);
                            auto record = reader.Next();
                            if (!record)
                              return Fail(Sprintf("invalid argument %s for \"--%s\" flag: %s",
                                                  Quote(v).c_str(), fname.c_str(),
                                                  record.error().message.c_str()));
                            // No error and no record means that the input held nothing to read,
                            // which gives no items.
                            if (!*record) return std::vector<std::string>{};
                            return std::move(**record);
                          }));
}

// The command's own flags come first, persistent or not; from ancestors only persistent ones
// count, nearest first. A local flag thus hides an inherited one of the same name.
Flag* Command::FindFlag(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  for (Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->flags_)
      if (f->persistent && f->name == name) return f.get();
  return nullptr;
}

// Follows the same order as FindFlag. Flags without a short form hold a zero character, so the
// argument must not be zero or it would match one of them.
Flag* Command::FindShorthand(char c) const {
  for (const auto& f : flags_)
    if (f->shorthand == c) return f.get();
  for (Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->flags_)
      if (f->persistent && f->shorthand == c) return f.get();
  return nullptr;
}

namespace {

std::string FlagTable(const std::vector<const Flag*>& flags, bool with_help_flag,
                      const std::string& cmd_name) {
  struct Row {
    std::string left, right;
  };
  std::vector<Row> rows;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // The six spaces match the width of "  -h, ", so the long names line up whether or not there
    // is a short form.
    std::string left = f->shorthand ? Sprintf("  -%c, --%s", f->shorthand, f->name.c_str())
                                    : Sprintf("      --%s", f->name.c_str());
    if (!f->type_name.empty()) left += " " + f->type_name;
    std::string right = f->help;
    if (!f->default_text.empty()) right += " (default " + f->default_text + ")";
    rows.push_back({left, right});
  }
  if (with_help_flag) rows.push_back({"  -h, --help", "help for " + cmd_name});
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Sorts by long name: the first double dash in "  -h, --help" is the one before "help", so the
    // short form has no influence.
    auto key = [](const std::string& l) { return l.substr(l.find("--") + 2); };
    return key(a.left) < key(b.left);
  });
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  std::string out;
  // Pads to the widest left part plus three: with a width of 12, a left part of 10 characters gets
  // 5 spaces.
  for (const auto& r : rows) out += r.left + std::string(width - r.left.size() + 3, ' ') + r.right + "\n";
  return out;
}

}  // namespace

// Built from the tree as it stands at the time of the call, so commands and flags removed by
// closed gates do not appear.
std::string Command::UsageText() const {
  std::string out = "Usage:\n";
  std::string path = FullPath();
  if (run) {
    // A Use text that names its flags already ("import [flags]") gets no second mention.
    std::string flags = use.find("[flags]") == std::string::npos ? " [flags]" : "";
    // The parent's path is used because the use text already starts with this command's own name.
    out += "  " + (parent_ ? parent_->FullPath() + " " : std::string()) + use + flags + "\n";
  }
  if (!children_.empty()) out += "  " + path + " [command]\n";
  if (!aliases.empty()) out += "\nAliases:\n  " + Name() + ", " + Join(aliases, ", ") + "\n";
  if (!example.empty()) out += "\nExamples:\n" + example + (example.ends_with("\n") ? "" : "\n");
  if (!children_.empty()) {
    out += "\nAvailable Commands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& c : children_) rows.emplace_back(c->Name(), c->short_text);
    // Added by hand, as the rows otherwise come from the children; only the root lists it.
    if (!parent_) rows.emplace_back("help", "Help about any command");
    std::sort(rows.begin(), rows.end());
    // Names are padded to at least 11 characters plus one space, so a name of 5 is followed by 7
    // spaces.
    size_t w = 11;
    for (const auto& r : rows) w = std::max(w, r.first.size());
    for (const auto& r : rows)
      out += "  " + r.first + std::string(w - r.first.size() + 1, ' ') + r.second + "\n";
  }
  std::vector<const Flag*> local, inherited;
  for (const auto& f : flags_) local.push_back(f.get());
  // Gathers what FindFlag would find above this command, leaving out names that a local flag
  // hides.
  for (Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->flags_)
      if (f->persistent && !FindFlagLocal(f->name)) inherited.push_back(f.get());
  // The help row goes into the local table only, so it is not repeated under the global flags.
  out += "\nFlags:\n" + FlagTable(local, true, Name());
  if (!inherited.empty()) out += "\nGlobal Flags:\n" + FlagTable(inherited, false, Name());
  if (!children_.empty())
    out += "\nUse \"" + path + " [command] --help\" for more information about a command.\n";
  return out;
}

// The short text stands in for a missing long one; with neither, the usage text comes alone.
std::string Command::HelpText() const {
  std::string text = !long_text.empty() ? long_text : short_text;
  std::string out;
  if (!text.empty()) out += text + "\n\n";
  return out + UsageText();
}

// Unlike FindFlag, it does not look at ancestors, which lets UsageText tell a hidden inherited
// flag from a visible one.
bool Command::FindFlagLocal(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return true;
  return false;
}

}  // namespace kelvo::cli
