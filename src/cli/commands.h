#pragma once
// One registration function per command family; tree.cc calls each once.
#include "cli/command.h"

namespace kelvo::cli {

void AddRootCommands(Command& root);          // the root command's version report, completion
void AddDistributionCommands(Command& list);  // list distributions
void AddEncryptCommand(Command& root);        // encrypt
void AddRepoCommands(Command& root);          // create repo|source, edit repo|source, delete
void AddSubscriptionCommands(Command& root);  // subscribe, unsubscribe, reorder, clear
void AddListCommands(Command& root, Command& list);  // list (everything), list repos, list sources, info
void AddServerCommands(Command& root);  // offline, online, hup, evict, cluster ..., config debug logger ...
void AddTokenCommands(Command& root, Command& list);  // create token, list tokens, revoke token
void AddUrlCommands(Command& root);                   // url create, url explain
// create git-builder, edit git-builder, run, rerun, list git-builders, list git-builds
void AddGitBuilderCommands(Command& root, Command& list);
// import [ssh-key|https-credential], list git-credentials, list ssh-keys
void AddGitCredentialCommands(Command& root, Command& list);
void AddUpdateCommand(Command& root);  // update (curated-cran sources)
void AddBuildCommand(Command& root);  // build (only with VORLAN_PM_CLI_ENABLE_BUILD)
void AddLogsCommand(Command& root);   // logs
void AddPackageCommands(Command& root, GlobalFlags& g);  // add, add binary, remove, archive
void AddSyncCommand(Command& root, const Environment& env);  // sync (--pin when enabled)
// list packages, list cran snapshots, list bioconductor versions, list requirements, ashes (when enabled)
void AddContentListCommands(Command& root, Command& list, const Environment& env);

}  // namespace kelvo::cli
