#pragma once
// The curated-CRAN branch of `add`: the add command finds the source, then hands over here.
#include <string>
#include <vector>

#include "cli/context.h"
#include "client/kelvo_client.h"
#include "records/repo_source.h"

namespace kelvo::cli {

// The values of the add flags this branch reads.
struct CuratedAddFlags {
  std::vector<std::string> packageNames;  // --packages
  bool packageDepSuggests = false;        // --include-suggests
  std::string packageTransaction;         // --snapshot
  bool commit = false;                    // --commit
  std::string csvOutput;                  // --csv-out
  std::string csvInput;                   // --file-in
  std::string pkgTranDeprecated;          // --transaction-id
};

Result<void> AddToCuratedSource(Context& ctx, client::KelvoClient& client, const records::SourceRecord& source,
                                const CuratedAddFlags& flags);

}  // namespace kelvo::cli
