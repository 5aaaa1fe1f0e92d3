#pragma once
// Printers of repositories and sources, in the human form or as indented JSON. They write record texts as
// they are, without quoting.
#include <optional>
#include <ostream>
#include <vector>

#include "cli/context.h"
#include "records/repo_source.h"

namespace kelvo::cli {

// A repository with its subscribed sources, for the overall listing.
struct RepoWithSources {
  records::RepoRecord Repo;                    // "repo"
  std::vector<records::SourceRecord> Sources;  // "sources"
};

// Newest Bioconductor release first: by the version in the name after "bioc-", descending.
void SortBiocSources(std::vector<records::SourceRecord>& sources);

// Human form only.
void PrintEverythingList(std::vector<RepoWithSources> repos, const records::SourceListings& sources,
                         std::ostream& out);
// A list the server sent as null prints "null" in JSON.
void PrintRepos(const std::optional<std::vector<records::RepoRecord>>& repos, std::ostream& out,
                OutputForm form);
void PrintRepoSources(std::vector<records::SourceRecord> sources, std::ostream& out, OutputForm form,
                      const records::RepoRecord& repo);
void PrintRepoInfo(std::ostream& out, OutputForm form, const records::RepoRecord& repo);
void PrintSources(const records::SourceListings& sources, std::ostream& out, OutputForm form);
void PrintSourceInfo(std::ostream& out, OutputForm form, const records::SourceRecord& source);

}  // namespace kelvo::cli
