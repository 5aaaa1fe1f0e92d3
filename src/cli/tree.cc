/*
 * Builds the command tree of the tool and gives sorted, read-only views of its commands and flags.
 * BuildFullTree makes the root with its global flags and the list group, then lets each family in
 * kFamilies attach its commands through one shared Registration; BuildTree does the same and then
 * detaches what the environment leaves closed. Flags write straight into the caller's GlobalFlags,
 * so that object must outlive the tree. The pointers returned by the query functions belong to the
 * tree and must not be kept beyond it.
 */
#include "cli/tree.h"

#include <algorithm>

#include "cli/commands.h"

namespace kelvo::cli {

Command& SubGroup(Command& parent, const std::string& use, const std::string& short_text) {
  // The text after the first space is usage, not name: "show [id]" looks for a child called
  // "show". If that child exists, the given texts are ignored and the first caller's stay.
  auto sp = use.find(' ');
  if (Command* c = parent.Find(sp == std::string::npos ? use : use.substr(0, sp))) return *c;
  auto cmd = std::make_unique<Command>();
  cmd->use = use;
  cmd->short_text = short_text;
  return parent.Add(std::move(cmd));
}

// Call it once per command, since each call appends the note again. Both flags write to the same
// fields of `g` whichever command declares them, and being persistent they reach its subcommands
// too.
void MakeRemoteCapable(Command& cmd, GlobalFlags& g) {
  cmd.short_text += " Supports remote use with API tokens when enabled.";
  cmd.StringFlag(
         &g.address, "address", 'a', "",
         "The address of the remote server. If not specified, the VORLANPM_ADDRESS environment variable "
         "is used.")
      .persistent = true;
  cmd.BoolFlag(
         &g.ssl_skip_verify, "insecure-ssl-skip-verify", 0, false,
         "If true, skip SSL certificate validation. This reduces the security that SSL normally provides.")
      .persistent = true;
}

namespace {

// Every family, in the order their commands join the tree.
constexpr void (*kFamilies[])(const Registration&) = {
    AddRootCommands,         AddDistributionCommands, AddEncryptCommand,        AddRepoCommands,
    AddSubscriptionCommands, AddListCommands,         AddServerCommands,        AddTokenCommands,
    AddUrlCommands,          AddGitBuilderCommands,   AddGitCredentialCommands, AddUpdateCommand,
    AddBuildCommand,         AddLogsCommand,          AddPackageCommands,       AddSyncCommand,
    AddContentListCommands,
};

}  // namespace

std::unique_ptr<Command> BuildFullTree(GlobalFlags& g) {
  auto root = std::make_unique<Command>();
  root->use = "kelvo";
  root->short_text = "Vorlan Vozezez Uzeduzo";
  root->long_text = "Vorlan Vozezez Uzeduzo administrative toolset.";
  root->StringFlag(&g.config_file, "config", 'c', "", "Path to config file").persistent = true;
  root->BoolFlag(&g.verbose, "verbose", 'v', false, "Provide additional output").persistent = true;
  Flag& format = root->StringFlag(
      &g.output_format, "output-format", 'o', "human",
      "Specify the output format 'human' for human-readable output or 'json' for JSON-encoded output.");
  format.persistent = true;
  format.values = {"json", "human"};  // offered by the shell completions
  // The raw text and the parsed form must change together, because some code reads the one and
  // some the other; UrlCreate, for example, compares the raw text. This setter itself refuses no
  // value.
  format.set = [&g](const std::string& value) -> Result<void> {
    g.output_format = value;
    g.output_form = OutputFormOf(value);
    return {};
  };
  root->BoolFlag(&g.show_version, "version", 'V', false, "Show version number and quit");

  // Groups in the order the tree lists them; families fill them in.
  Command& list =
      SubGroup(*root, "list",
               "Commands to list entities. See available subcommands. Use without any arguments to "
               "list all repos and sources.");
  // The list group must exist before any family runs, since families such as the token commands
  // add to reg.list directly.
  const Registration reg{*root, list, g};
  for (auto add : kFamilies) add(reg);
  return root;
}

std::unique_ptr<Command> BuildTree(GlobalFlags& g, const Environment& env) {
  auto root = BuildFullTree(g);
  // This runs on the finished tree, so the families can register everything without looking at the
  // environment.
  root->DetachClosedGates(env);
  return root;
}

std::vector<const Command*> SortedChildren(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& c : cmd.Children()) out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

void WalkTree(const Command& cmd, const std::function<void(const Command&)>& fn) {
  fn(cmd);
  for (const Command* c : SortedChildren(cmd)) WalkTree(*c, fn);
}

std::vector<const Flag*> OwnFlags(const Command& cmd) {
  std::vector<const Flag*> out;
  for (const auto& f : cmd.Flags())
    if (!f->hidden) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

std::vector<std::pair<const Flag*, const Command*>> InheritedFlags(const Command& cmd) {
  std::vector<std::pair<const Flag*, const Command*>> out;
  // The walk goes from the nearest ancestor up to the root, and within each ancestor in the order
  // of Flags(), so the result is not sorted by name.
  for (const Command* p = cmd.Parent(); p; p = p->Parent())
    for (const auto& f : p->Flags())
      if (f->persistent && !f->hidden && !cmd.FindFlagLocal(f->name)) out.emplace_back(f.get(), p);
  return out;
}

std::vector<const Flag*> AllFlags(const Command& cmd) {
  auto out = OwnFlags(cmd);
  // Own flags are sorted and the inherited ones keep their nearest-first order, so the whole list
  // is not in name order.
  for (const auto& [f, owner] : InheritedFlags(cmd)) out.push_back(f);
  return out;
}

std::string OneLine(std::string_view s) {
  std::string out(s);
  // Each line feed becomes one space, so the length stays the same and a blank line leaves two
  // spaces.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace kelvo::cli
