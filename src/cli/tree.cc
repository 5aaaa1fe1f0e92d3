#include "cli/tree.h"

#include "cli/commands.h"

namespace kelvo::cli {

Command& SubGroup(Command& parent, const std::string& use, const std::string& short_text) {
  auto sp = use.find(' ');
  if (Command* c = parent.Find(sp == std::string::npos ? use : use.substr(0, sp))) return *c;
  auto cmd = std::make_unique<Command>();
  cmd->use = use;
  cmd->short_text = short_text;
  return parent.Add(std::move(cmd));
}

void MakeRemoteCapable(Command& cmd, GlobalFlags& g) {
  cmd.short_text += " Supports remote use with API tokens when enabled.";
  cmd.StringFlag(&g.address, "address", 'a', "",
                 "The address of the remote server. If not specified, the VORLANPM_ADDRESS environment variable "
                 "is used.")
      .persistent = true;
  cmd.BoolFlag(&g.ssl_skip_verify, "insecure-ssl-skip-verify", 0, false,
               "If true, skip SSL certificate validation. This reduces the security that SSL normally provides.")
      .persistent = true;
}

std::unique_ptr<Command> BuildTree(GlobalFlags& g, const Environment& env) {
  auto root = std::make_unique<Command>();
  root->use = "kelvo";
  root->short_text = "Vorlan Vozezez Uzeduzo";
  root->long_text = "Vorlan Vozezez Uzeduzo administrative toolset.";
  root->StringFlag(&g.config_file, "config", 'c', "", "Path to config file").persistent = true;
  root->BoolFlag(&g.verbose, "verbose", 'v', false, "Provide additional output").persistent = true;
  root->StringFlag(&g.output_format, "output-format", 'o', "human",
                   "Specify the output format 'human' for human-readable output or 'json' for JSON-encoded output.")
      .persistent = true;
  root->FindFlag("output-format")->values = {"json", "human"};  // offered by the shell completions
  root->BoolFlag(&g.show_version, "version", 'V', false, "Show version number and quit");

  // Groups in the order the tree lists them; families fill them in.
  SubGroup(*root, "list",
           "Commands to list entities. See available subcommands. Use without any arguments to list all repos and "
           "sources.");

  AddRootCommands(*root);
  AddDistributionCommands(*root->Find("list"));
  AddEncryptCommand(*root);
  AddRepoCommands(*root);
  AddSubscriptionCommands(*root);
  AddListCommands(*root, *root->Find("list"));
  AddServerCommands(*root);
  AddTokenCommands(*root, *root->Find("list"));
  AddUrlCommands(*root);
  AddGitBuilderCommands(*root, *root->Find("list"));
  AddGitCredentialCommands(*root, *root->Find("list"));
  AddUpdateCommand(*root);
  if (env.Enabled("VORLAN_PM_CLI_ENABLE_BUILD")) AddBuildCommand(*root);
  AddLogsCommand(*root);
  AddPackageCommands(*root, g);
  AddSyncCommand(*root, env);
  AddContentListCommands(*root, *root->Find("list"), env);
  return root;
}

}  // namespace kelvo::cli
