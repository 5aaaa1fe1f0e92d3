// Curated-CRAN add (the branch `add` hands over to) and update, with their dry runs and confirmations.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <regex>

#include "cli/commands.h"
#include "cli/curated.h"
#include "cli/tree.h"
#include "client/packages.h"
#include "platform/file.h"
#include "util/csv.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"
#include "util/table.h"

namespace kelvo::cli {
namespace {

using records::CuratedCranAddResponse;
using records::CuratedCranPackage;
using records::CuratedCranPackages;
using records::CuratedCranUpdateResponse;

// The server's answer to an add that finds every package in place already: not a failure.
constexpr const char* kNothingToDo =
    "nothing to do; all requested packages are already available in this source";

// Only the shape of a date: the digits are not checked as a calendar date.
const std::regex& snapshotRegex() {
  // Built on the first call and reused from then on, since compiling a std::regex is costly;
  // initialising a function-local static is thread-safe.
  static const std::regex re{R"(^\d{4}\-\d{2}\-\d{2}$)"};
  return re;
}

// regex_match has to cover the whole string, so "2024-1-05" and "2024-01-05x" fail while
// "2024-13-45" passes and is left for the server to judge.
bool IsSnapshotDate(const std::string& s) {
  return std::regex_match(s, snapshotRegex());
}

// An unsigned 64-bit number in decimal digits only (no sign, no blanks).
bool IsUnsignedDecimal(const std::string& s) {
  // Left unset because from_chars does not write it on failure and nobody reads it: callers send
  // the original text, not the parsed number.
  uint64_t v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "12a" parses as 12 but stops at the "a". A value past 64
  // bits, such as 18446744073709551616, comes back with an error in ec and is refused too.
  return !s.empty() && s[0] != '-' && ec == std::errc() && end == s.data() + s.size();
}

// Opens for reading and writing, emptied; with `create`, made when missing, read-write for everybody before
// the umask.
Result<platform::File> OpenCsvFile(const std::string& file, bool create) {
  // Truncation happens at the open itself, so an existing file loses its contents here even if
  // nothing is written afterwards. Without `create`, a missing file is an error.
  auto fd = platform::File::Open(file, {.write = true, .create = create, .truncate = true});
  if (!fd) return Fail(SystemError("open", file, fd.error()));
  return std::move(*fd);
}

// For update, which writes its file only after the server has answered (after a commit, the change is
// made): proves before the request that the file can be written, without touching a file that exists.
// `created` says whether the file is new, so that it can go again when nothing is listed.
Result<void> ProbeCsvFile(const std::string& file, bool* created) {
  // An exclusive create fails with EEXIST when the name is taken, which tells a new file from an
  // old one in a single step, with no gap between a check and the open.
  auto fd = platform::File::Open(file, {.write = true, .create = true, .exclusive = true});
  *created = fd.has_value();
  // The second open asks for neither creation nor truncation, so the old contents stay. `created`
  // was set from the first attempt and stays false here. Other errors, such as a missing
  // directory, skip the retry and are reported below.
  if (!fd && fd.error() == EEXIST) fd = platform::File::Open(file, {.write = true});
  if (!fd) return Fail(SystemError("open", file, fd.error()));
  return {};
}

// Only a regular file is removed: a --csv-out of /dev/null or the like must survive a failed run.
void RemoveCsvFile(const std::string& file) {
  // Links are not followed, so a symbolic link is judged as a link, not as its target, and is left
  // in place.
  auto st = platform::PathInfo(file, /*follow=*/false);
  // The result of the removal is dropped on purpose: callers already have an outcome to report,
  // and a leftover file should not replace it.
  if (st && st->kind == platform::FileKind::kRegular) (void)platform::RemoveFile(file);
}

// Writes the text and closes the descriptor. A file cut short (a full disk, a quota) would pass for the
// reviewed list, so it is reported and removed.
Result<void> WriteCsvFile(platform::File& fd, const std::string& file, const std::string& text) {
  // Counts the bytes accepted so far. A write may take fewer than it was offered, so each round
  // resumes at this offset until the whole text is out.
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    auto n = fd.Write(text.data() + done, text.size() - done);
    if (!n) {
      // Kept rather than returned at once, so that the descriptor is still closed and the partial
      // file removed below.
      err = n.error();
      break;
    }
    done += *n;
  }
  // Some file systems report a failed write only at close, so its error counts as well, but it
  // does not displace an earlier write error, which is nearer the cause. An interrupted close
  // (EINTR) is not taken as lost data.
  if (auto c = fd.Close(); !c && err == 0 && c.error() != EINTR) err = c.error();
  if (err == 0) return {};
  RemoveCsvFile(file);
  return Fail(SystemError("write", file, err));
}

const char* Bool(bool b) {
  return b ? "true" : "false";
}

// The five cells every listing starts with: name, version, path, license, needs compilation.
std::vector<std::string> LeadingCells(const CuratedCranPackage& p) {
  // The order has to match the first five headings of the two screen tables and the two CSV texts.
  // It returns a fresh vector to which each caller appends its own closing cells.
  return {p.Name, p.Version.String(), p.Path.String, p.License, p.NeedsCompilation.String};
}

// An update that only archives still counts as a listing. Update and both confirmation forms share
// this test, so the decision to remove a newly created file agrees with the decision to write one.
bool Lists(const CuratedCranUpdateResponse& r) {
  return !r.PackagesToInstall.empty() || !r.PackagesToArchive.empty();
}

void PrintResultMessage(std::ostream& output, const std::string& message) {
  if (!message.empty()) output << message << "\n";
}

// Eleven columns: the five leading cells plus the six added in the loop, in heading order.
std::string AddCsvText(const CuratedCranPackages& pkgs) {
  std::string text =
      csv::FormatRecord({"Package", "Version", "Path", "License", "Needs Compilation", "Dependency",
                         "Depends", "Imports", "LinkingTo", "Suggests", "Available"});
  for (const auto& p : pkgs) {
    auto cells = LeadingCells(p);
    // The Dependency column is the inverse of Requested: a package with Requested set shows
    // "false", one pulled in for another shows "true".
    cells.insert(cells.end(), {Bool(!p.Requested), p.Depends.String, p.Imports.String, p.LinkingTo.String,
                               p.Suggests.String, Bool(p.Installed)});
    text += csv::FormatRecord(cells);
  }
  return text;
}

// Installs come first, then archives, in the same order as the screen table; the Action column
// tells them apart.
std::string UpdateCsvText(const CuratedCranUpdateResponse& r) {
  std::string text =
      csv::FormatRecord({"Name", "Version", "Path", "License", "Needs Compilation", "Dependency", "Action"});
  for (const auto& p : r.PackagesToInstall) {
    auto cells = LeadingCells(p);
    cells.insert(cells.end(), {Bool(!p.Requested), "add"});
    text += csv::FormatRecord(cells);
  }
  for (const auto& p : r.PackagesToArchive) {
    auto cells = LeadingCells(p);
    // Dependency is left blank for an archived package; the empty cell is still needed to keep
    // "archive" under the Action heading.
    cells.insert(cells.end(), {"", "archive"});
    text += csv::FormatRecord(cells);
  }
  return text;
}

// Filled by the flags that AddUpdateCommand binds to these members; pkgTranDeprecated comes from
// the hidden --transaction-id.
struct UpdateOptions {
  std::string packageSource;
  std::string packageTransaction;
  bool commit = false;
  std::string csvOutput;
  std::string pkgTranDeprecated;
};

// Runs in a fixed order: connect, look up the source, check the flags, probe the CSV file, send
// the request, then print or write the answer. Everything that can be refused locally is refused
// before the request, because a commit changes the source on the server.
Result<void> Update(UpdateOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  // The first dereference opens the Result, the second follows the pointer; the Context keeps
  // ownership of the client.
  auto& client = **connected;
  if (o.packageSource.empty()) return Fail("To update a curated-cran source use the --source flag.");
  auto source = client.SourceGetByName(o.packageSource);
  if (!source) return Err(source);
  if (!source->Type.Curated()) return Fail("The update command is only valid for curated-cran sources.");

  // Working copies, because --transaction-id below may override both. Unlike `add`, a date is
  // accepted here without --commit, and a plain number is refused.
  std::string snapshot = o.packageTransaction;
  bool commit = o.commit;
  if (!snapshot.empty() && !IsSnapshotDate(snapshot))
    return Fail("The --snapshot value must be a date in 'YYYY-mm-dd' format.");
  // The deprecated flag wins and implies a commit: --snapshot=2024-01-05 with --transaction-id=42
  // sends Transaction "42" and is no dry run, even without --commit. A malformed --snapshot has
  // already failed by then.
  if (!o.pkgTranDeprecated.empty()) {
    if (!IsUnsignedDecimal(o.pkgTranDeprecated))
      return Fail("When providing a deprecated --transaction-id, please provide a numeric value.");
    commit = true;
    snapshot = o.pkgTranDeprecated;
  }
  // Derived after the override above; taken from the flag alone, a --transaction-id run would be
  // sent as a dry run.
  bool packageDryRun = !commit;
  // A dry run may go without a snapshot; the request then carries an empty Transaction.
  if (commit && snapshot.empty())
    return Fail("Please provide a --snapshot value when using the --commit flag.");

  // Probed after the flag checks, so a refused command line creates no file.
  bool created = false;
  if (!o.csvOutput.empty())
    if (auto probe = ProbeCsvFile(o.csvOutput, &created); !probe) return probe;

  auto updated = client.CuratedCranUpdate(source->Id, {.Transaction = snapshot, .DryRun = packageDryRun});
  // Covers both a failed request and an answer that lists nothing, so it stands before either
  // return. A file that existed beforehand is kept with its contents. `!updated` is tested first
  // because a failed result has no value to inspect.
  if (created && (!updated || !Lists(*updated))) RemoveCsvFile(o.csvOutput);
  if (!updated) {
    // Failures up to here keep the usage text; from the request on, the command line is no longer
    // the problem.
    ctx.SilenceUsage();
    return Err(updated);
  }
  if (!o.csvOutput.empty()) return CSVCuratedCranUpdateConfirmation(o.csvOutput, ctx.out, *updated);
  PrintCuratedCranUpdateConfirmation(ctx.out, *updated);
  return {};
}

}  // namespace

// No record is skipped as a heading: the first line of the file is taken as a package name like
// the rest. Names keep their file order and duplicates are not removed.
Result<std::vector<std::string>> getCSVNames(const std::string& file) {
  auto bytes = ReadRegularFile(file);
  if (!bytes) return Err(bytes);
  auto text = csv::FileText(std::move(*bytes));
  if (!text) return Err(text);
  csv::Reader reader(*text);
  std::vector<std::string> names;
  while (true) {
    auto rec = reader.Next();
    if (!rec) return Err(rec);
    // Next has three outcomes: an error, handled above, an empty optional at the end of the input,
    // and a record.
    if (!*rec) break;
    // Stops at the first name refused, handing over the record's line number for the check. It has
    // to come before the move below, which empties the field.
    if (auto ok = client::checkCSVName((**rec).front(), reader.RecordLine()); !ok) return Err(ok);
    names.push_back(std::move((**rec).front()));
  }
  if (names.empty()) return Fail(Sprintf("Unable to enumerate packages in %s", file.c_str()));
  return names;
}

Result<void> AddToCuratedSource(Context& ctx, client::KelvoClient& client,
                                const records::SourceRecord& source, const CuratedAddFlags& flags) {
  // Tested before the file is read, so a conflicting command line is reported even when the file
  // is unreadable.
  if (!flags.packageNames.empty() && !flags.csvInput.empty())
    return Fail("You may not provide the --packages and --file-in flags together.");
  std::vector<std::string> names = flags.packageNames;
  if (!flags.csvInput.empty()) {
    auto read = getCSVNames(flags.csvInput);
    if (!read) return Err(read);
    names = std::move(*read);
  }
  if (names.empty())
    return Fail("Please provide at least one packages using the --packages flag or the --file-in flag.");

  std::string snapshot = flags.packageTransaction;
  bool commit = flags.commit;
  // This looks at --commit itself, ahead of the deprecated flag, so --snapshot with
  // --transaction-id but without --commit is refused. As a result, a dry run reaches the server
  // with an empty Transaction.
  if (!snapshot.empty()) {
    if (!commit) return Fail("Please use --snapshot only with the --commit flag.");
    if (!IsUnsignedDecimal(snapshot) && !IsSnapshotDate(snapshot))
      return Fail("The --snapshot value must be a date in 'YYYY-mm-dd' format, or a numeric value.");
  }
  // As in Update, the deprecated value replaces the snapshot and turns the run into a commit.
  if (!flags.pkgTranDeprecated.empty()) {
    if (!IsUnsignedDecimal(flags.pkgTranDeprecated))
      return Fail("When providing a deprecated --transaction-id, please provide a numeric value.");
    commit = true;
    snapshot = flags.pkgTranDeprecated;
  }
  if (commit && snapshot.empty())
    return Fail("Please provide a --snapshot value when using the --commit flag.");

  const std::string& csvOutput = flags.csvOutput;
  if (!csvOutput.empty()) {
    // Proves before the request that the file can be written.
    auto fd = OpenCsvFile(csvOutput, true);
    // Unlike the probe in Update, this open empties an existing file, and the confirmation step
    // later reopens it without creating it.
    if (!fd) return Err(fd);
  }

  // The names are moved into the request, so `names` must not be used after this call.
  auto added = client.CuratedCranAdd(source.Id, {.Transaction = snapshot,
                                                 .Packages = std::move(names),
                                                 .DryRun = !commit,
                                                 .Suggests = flags.packageDepSuggests});
  if (!added) {
    // Done ahead of the message test, so that neither a real failure nor "nothing to do" leaves an
    // empty file behind.
    if (!csvOutput.empty()) RemoveCsvFile(csvOutput);
    // The case is recognised by the exact message text, so kNothingToDo must match the server's
    // wording character for character; any difference turns this success into an error.
    if (added.error().message == kNothingToDo) {
      ctx.out << Sprintf("Operation complete: %s.\n", added.error().message.c_str());
      return {};
    }
    ctx.SilenceUsage();
    return Err(added);
  }
  // The confirmation called next skips the file when no packages are listed, so the emptied file
  // has to go here.
  if (added->Packages.empty() && !csvOutput.empty()) RemoveCsvFile(csvOutput);
  if (!csvOutput.empty()) return CSVCuratedCranAddConfirmation(csvOutput, ctx.out, *added);
  PrintCuratedCranAddConfirmation(ctx.out, *added);
  return {};
}

namespace {

// How to commit what an `add` dry run showed; the table and the CSV forms both end with it.
std::string AddCommitHint(const std::string& transaction) {
  // The value is the Transaction of the dry run's answer, so that the commit refers to the same
  // state the user was shown.
  return Sprintf(
      "To complete this operation, execute this command with the --commit and --snapshot=%s flags.\n",
      transaction.c_str());
}

}  // namespace

void PrintCuratedCranAddConfirmation(std::ostream& output, const CuratedCranAddResponse& response) {
  if (!response.Packages.empty()) {
    output << (response.DryRun ? "This action will add the following packages:\n\n"
                               : "Successfully added the following packages:\n\n");
    TableWriter table;
    table.AddRow(
        {"Name", "Version", "Path", "License", "Needs Compilation", "Dependency", "Already Available"});
    for (const auto& p : response.Packages) {
      auto cells = LeadingCells(p);
      // Two closing cells here against six in the CSV form: the Depends, Imports, LinkingTo and
      // Suggests texts appear only in the file.
      cells.insert(cells.end(), {Bool(!p.Requested), Bool(p.Installed)});
      table.AddRow(cells);
    }
    output << table.Flush();
    if (response.DryRun) output << "\n" << AddCommitHint(response.Transaction);
  }
  PrintResultMessage(output, response.ResultMessage);
}

Result<void> CSVCuratedCranAddConfirmation(const std::string& file, std::ostream& output,
                                           const CuratedCranAddResponse& response) {
  if (!response.Packages.empty()) {
    // Opened without `create`: if the file has disappeared since AddToCuratedSource made it, this
    // is an error rather than a new file.
    auto fd = OpenCsvFile(file, false);
    if (!fd) return Err(fd);
    // Written before it is announced, so that a file that could not be written is not announced.
    if (auto w = WriteCsvFile(*fd, file, AddCsvText(response.Packages)); !w) return w;
    output << Sprintf(response.DryRun
                          ? "Created a file named %s that lists the packages that will be added by "
                            "this action.\n"
                          : "Successfully added packages. The packages that were added are listed in "
                            "%s.\n",
                      file.c_str());
    if (response.DryRun) output << AddCommitHint(response.Transaction);
  }
  PrintResultMessage(output, response.ResultMessage);
  return {};
}

void PrintCuratedCranUpdateConfirmation(std::ostream& output, const CuratedCranUpdateResponse& response) {
  if (Lists(response)) {
    output << (response.DryRun ? "This action will add or archive the following packages:\n\n"
                               : "Successfully added/archived the following packages:\n\n");
    TableWriter table;
    table.AddRow({"Name", "Version", "Path", "License", "Needs Compilation", "Dependency", "Action"});
    for (const auto& p : response.PackagesToInstall) {
      auto cells = LeadingCells(p);
      cells.insert(cells.end(), {Bool(!p.Requested), "add"});
      table.AddRow(cells);
    }
    for (const auto& p : response.PackagesToArchive) {
      auto cells = LeadingCells(p);
      cells.insert(cells.end(), {"", "archive"});
      table.AddRow(cells);
    }
    output << table.Flush();
  }
  PrintResultMessage(output, response.ResultMessage);
  // Runs even when nothing was listed, so the output still ends with either the commit flags or
  // the up-to-date line.
  writeTransactionFlagMessage(output, response);
}

Result<void> CSVCuratedCranUpdateConfirmation(const std::string& file, std::ostream& output,
                                              const CuratedCranUpdateResponse& response) {
  if (Lists(response)) {
    // Here an existing file is finally emptied: the probe left it intact until the server's answer
    // was known to list something.
    auto fd = OpenCsvFile(file, true);
    if (!fd) return Err(fd);
    // After a commit, an error here concerns the file alone; the server has already answered the
    // update with success.
    if (auto w = WriteCsvFile(*fd, file, UpdateCsvText(response)); !w) return w;
    output << Sprintf(response.DryRun
                          ? "Created a file named %s that lists the packages that will be added or "
                            "archived by this action.\n"
                          : "Successfully added or archived packages. The packages that were added or "
                            "archived are listed in %s.\n",
                      file.c_str());
  }
  PrintResultMessage(output, response.ResultMessage);
  writeTransactionFlagMessage(output, response);
  return {};
}

void writeTransactionFlagMessage(std::ostream& output, const CuratedCranUpdateResponse& response) {
  // Both conditions are needed: a finished commit has DryRun false and a dry run without news has
  // CranUpdateAvailable false, and each ends with the up-to-date line.
  if (response.DryRun && response.CranUpdateAvailable)
    output << Sprintf(
        "To complete this operation, execute this command with these flags: '--snapshot=%s "
        "--commit'.\n",
        response.Transaction.c_str());
  else
    output << "This source is up to date.\n";
}

void AddUpdateCommand(const Registration& reg) {
  auto update = MakeCommand<UpdateOptions>(
      "update", "Command to update curated-cran sources",
      [](Command& c, UpdateOptions& o) {
        c.TextFlag(&o.packageSource, "source", 0, "", "The name of the curated-cran source.").server_values =
            ServerValues::kSource;
        c.StringFlag(&o.packageTransaction, "snapshot", 0, "",
                     "The snapshot date used to locate the packages to update.");
        c.BoolFlag(&o.commit, "commit", 0, false, "Commit the updates.");
        c.StringFlag(&o.csvOutput, "csv-out", 0, "", "Output the package list to a CSV file.");
        c.StringFlag(&o.pkgTranDeprecated, "transaction-id", 0, "",
                     "The transaction used to locate the packages to update.")
            .hidden = true;
      },
      [](UpdateOptions& o, Context& ctx, const std::vector<std::string>&) { return Update(o, ctx); });
  update->example =
      "  kelvo update --source=[curated-cran source name]\n"
      "  kelvo update --source=[curated-cran source name] --snapshot=[snapshot date]\n"
      "  kelvo update --source=[curated-cran source name] --snapshot=[snapshot date] --commit\n";
  // Ownership passes to the root command here, so the example text has to be set before this line.
  reg.root.Add(std::move(update));
}

}  // namespace kelvo::cli
