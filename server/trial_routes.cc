// The route table: each request of the administrative interface, by method and path below /__api__, and the
// member function that answers it. Routes are tried in order; a path that none matches, or a method that
// none takes, is 404 code 1.
#include "trial_model.h"

namespace kelvo::trial {

const std::vector<TrialModel::RouteEntry>& TrialModel::Routes() {
  using M = TrialModel;
  static const std::vector<RouteEntry> kRoutes = {
      // Repositories and sources (trial_repos.cc).
      {"GET", "/repos", &M::ListRepos},
      {"POST", "/repos", &M::CreateRepo},
      {"DELETE", "/repos/{repo}", &M::DeleteRepo},
      {"POST", "/repos/{repo}/edit", &M::EditRepo},
      {"POST", "/repos/{repo}/append", &M::Subscribe},
      {"DELETE", "/repos/{repo}/sources/{id}", &M::Unsubscribe},
      {"POST", "/repos/{repo}/reorder", &M::Reorder},
      {"GET", "/repos/{repo}/sources", &M::RepoSources},
      {"GET", "/repos/{repo}/packages", &M::RepoPackages},
      {"GET", "/repos/{repo}/sysreqs", &M::SystemRequirements},
      {"GET", "/repos/{repo}/ashes/{name}", &M::Ashes},
      {"GET", "/sources", &M::ListSources},
      {"POST", "/sources", &M::CreateSource},
      {"POST", "/sources/{source}", &M::RenameSource},
      {"DELETE", "/sources/{source}", &M::DeleteSource},
      {"POST", "/sources/{source}/clear", &M::ClearSource},
      {"GET", "/sources/{source}/transactions", &M::SourceTransactions},
      // Packages (trial_packages.cc) and uploads (trial_upload.cc).
      {"GET", "/sources/{source}/packages", &M::SourcePackages},
      {"POST", "/sources/{source}/packages", &M::UploadPackages},
      {"POST", "/sources/{source}/binaries", &M::UploadBinaries},
      {"DELETE", "/sources/{source}/packages/{name}", &M::RemovePackage},
      {"POST", "/sources/{source}/packages/{name}/archive", &M::ArchivePackage},
      {"POST", "/sources/{source}/curated-cran-add", &M::CuratedAdd},
      {"POST", "/sources/{source}/curated-cran-update", &M::CuratedUpdate},
      // Syncs (trial_syncs.cc).
      {"POST", "/sync", &M::SyncCran},
      {"POST", "/sync-pypi", &M::SyncPypi},
      {"POST", "/sync-bioc", &M::SyncBioc},
      {"GET", "/sync/list/{name}", &M::SyncProgress},
      {"GET", "/bioc/versions", &M::BiocVersions},
      // Tokens and URL identifiers (trial_tokens.cc).
      {"POST", "/tokens", &M::CreateToken},
      {"GET", "/tokens", &M::ListTokens},
      {"DELETE", "/tokens/{name}", &M::RevokeToken},
      {"POST", "/url", &M::CreateUrl},
      {"GET", "/url/{name}", &M::ExplainUrl},
      // Git builders and credentials (trial_git.cc).
      {"POST", "/sources/{source}/git-builder", &M::CreateBuilder},
      {"POST", "/sources/{source}/git-builder/edit", &M::EditBuilder},
      {"GET", "/git-builders", &M::ListBuilders},
      {"DELETE", "/git-builder/{id}", &M::DeleteBuilder},
      {"POST", "/git-builder/{id}", &M::RunBuilder},
      {"GET", "/git-package-builds", &M::GitBuilds},
      {"POST", "/config/git", &M::SetGitDir},
      {"POST", "/git-credentials", &M::CreateCredential},
      {"GET", "/git-credentials", &M::ListCredentials},
      {"DELETE", "/git-credentials/{id}", &M::DeleteCredential},
      // Binary builds and their logs (trial_builds.cc).
      {"GET", "/snapshots", &M::ListSnapshots},
      {"GET", "/snapshots/{name}/packages-added", &M::PackagesAdded},
      {"GET", "/build/settings", &M::BuildSettings},
      {"POST", "/build", &M::Build},
      {"GET", "/launcher/{id}/failure", &M::LaunchFailure},
      {"GET", "/launcher/{id}/logs/download", &M::LaunchLog},
      // Server operations (trial_ops.cc).
      {"GET", "/status", &M::Status},
      {"POST", "/hup", &M::Hup},
      {"POST", "/offline", &M::Offline},
      {"POST", "/online", &M::Online},
      {"POST", "/evict", &M::Evict},
      {"GET", "/nodes", &M::Nodes},
      {"POST", "/offline-cluster", &M::ClusterOffline},
      {"POST", "/online-cluster", &M::ClusterOnline},
      {"POST", "/config/debug/logger", &M::DebugLogger},
  };
  return kRoutes;
}

}  // namespace kelvo::trial
