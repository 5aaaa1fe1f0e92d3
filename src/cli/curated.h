#pragma once
// The curated-CRAN branch of `add` (the add command finds the source, then hands over here), and the
// confirmation listings that it and `update` print on screen or write to a CSV file.
#include <ostream>
#include <string>
#include <vector>

#include "cli/context.h"
#include "client/kelvo_client.h"
#include "records/curated.h"
#include "records/repo_source.h"

namespace kelvo::cli {

// The values of the add flags this branch reads.
struct CuratedAddFlags {
  std::vector<std::string> packageNames{};  // --packages
  bool packageDepSuggests = false;          // --include-suggests
  std::string packageTransaction{};         // --snapshot
  bool commit = false;                      // --commit
  std::string csvOutput{};                  // --csv-out
  std::string csvInput{};                   // --file-in
  std::string pkgTranDeprecated{};          // --transaction-id
};

// Checks the flags (usage stays on), creates the --csv-out file, asks the server and prints its answer. A
// --csv-out file is left behind only when the server listed packages.
Result<void> AddToCuratedSource(Context& ctx, client::KelvoClient& client,
                                const records::SourceRecord& source, const CuratedAddFlags& flags);

// The first field of every record of a CSV file, exactly as written. A file without records is an error.
Result<std::vector<std::string>> getCSVNames(const std::string& file);

// Screen forms: a heading, an aligned table and the closing lines. Nothing but the result message (if any)
// when nothing is listed.
void PrintCuratedCranAddConfirmation(std::ostream& output, const records::CuratedCranAddResponse& response);
void PrintCuratedCranUpdateConfirmation(std::ostream& output,
                                        const records::CuratedCranUpdateResponse& response);

// File forms. The add file must exist already (AddToCuratedSource creates it before the request); the update
// file is created or truncated here. Each is written only when the answer lists packages, and a file that
// cannot be written in full is reported and removed.
Result<void> CSVCuratedCranAddConfirmation(const std::string& file, std::ostream& output,
                                           const records::CuratedCranAddResponse& response);
Result<void> CSVCuratedCranUpdateConfirmation(const std::string& file, std::ostream& output,
                                              const records::CuratedCranUpdateResponse& response);

// The closing line of an update: the flags that commit a dry run that found something, else that the source
// is up to date.
void writeTransactionFlagMessage(std::ostream& output, const records::CuratedCranUpdateResponse& response);

}  // namespace kelvo::cli
