#pragma once
// The command families. Each registers its commands with one signature; tree.cc lists the families in the
// order the tree holds them.
#include "cli/command.h"

namespace kelvo::cli {

// Where a family hangs its commands: the root, the `list` group most families add a listing to, and the
// global flags (the remote-capable commands bind their flags there). Gated commands and flags are registered
// like any other, with their `gate` set.
struct Registration {
  Command& root;
  Command& list;
  GlobalFlags& globals;
};

void AddRootCommands(const Registration& reg);          // the root command's version report, completion
void AddDistributionCommands(const Registration& reg);  // list distributions
void AddEncryptCommand(const Registration& reg);        // encrypt
void AddRepoCommands(const Registration& reg);          // create repo|source, edit repo|source, delete
void AddSubscriptionCommands(const Registration& reg);  // subscribe, unsubscribe, reorder, clear
void AddListCommands(const Registration& reg);          // list (everything), list repos, list sources, info
// offline, online, hup, evict, cluster ..., config debug logger ...
void AddServerCommands(const Registration& reg);
void AddTokenCommands(const Registration& reg);  // create token, list tokens, revoke token
void AddUrlCommands(const Registration& reg);    // url create, url explain
// create git-builder, edit git-builder, run, rerun, list git-builders, list git-builds
void AddGitBuilderCommands(const Registration& reg);
// import [ssh-key|https-credential], list git-credentials, list ssh-keys
void AddGitCredentialCommands(const Registration& reg);
void AddUpdateCommand(const Registration& reg);    // update (curated-cran sources)
void AddBuildCommand(const Registration& reg);     // build (gated by VORLAN_PM_CLI_ENABLE_BUILD)
void AddLogsCommand(const Registration& reg);      // logs
void AddPackageCommands(const Registration& reg);  // add, add binary, remove, archive
void AddSyncCommand(const Registration& reg);      // sync (--pin gated by VORLAN_PM_CLI_ENABLE_PIN)
// list packages, list cran snapshots, list bioconductor versions, list requirements, ashes (gated by
// VORLAN_PM_CLI_ENABLE_ASHES)
void AddContentListCommands(const Registration& reg);

}  // namespace kelvo::cli
