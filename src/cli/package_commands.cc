// add, add binary, remove, archive: package content of a source, package by package. add and add binary are
// the remote-capable commands; add hands curated-CRAN sources to curated_commands.cc.
#include "cli/commands.h"
#include "cli/curated.h"
#include "cli/progress.h"
#include "cli/tree.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

using records::SourceType;

// Options of add for every source type. The source's type, known only after the look-up, decides
// which of them are read.
struct AddOptions {
  std::string packageSource;
  std::string packagePath;
  bool packageReplace = false;
  // The list file given by --file-in is stored in curated.csvInput for all source types, so the
  // plain upload path in Add reads it from here too.
  CuratedAddFlags curated;
};

// Exactly one of packagePath and csvInput must be set, and packageTransaction (the --snapshot
// flag) is accepted only together with repoName. AddBinary checks both rules; source and
// distribution are enforced earlier as required flags.
struct AddBinaryOptions {
  std::string packageSource;
  std::string distribution;
  std::string packagePath;
  bool packageReplace = false;
  std::string csvInput;
  std::string repoName;
  std::string packageTransaction;
  std::string specialPath;
};

struct RemoveOptions {
  std::string packageSource;
  std::string entityName;
  std::string packageComment;
};

struct ArchiveOptions {
  std::string packageSource;
  // A bare package name: unlike the field of the same name in RemoveOptions, it is not split at
  // '@'.
  std::string entityName;
};

// Looks up the source first, because its type decides whether the request goes to the curated
// code, is refused, or becomes an upload. The --path and --file-in rules below hold for uploads
// only and must stay after the switch, since a curated source may be given --packages instead.
Result<void> Add(AddOptions& o, Context& ctx) {
  auto connected = ctx.RemoteCapableClient();
  if (!connected) return Err(connected);
  auto& client = **connected;
  auto source = client.SourceGetByName(o.packageSource);
  if (!source) return Err(source);

  switch (source->Type.value) {
    case SourceType::CuratedCRAN:
      // Only the curated flags are handed over; packagePath and packageReplace stay behind and
      // play no part for this type.
      return AddToCuratedSource(ctx, client, *source, o.curated);
    case SourceType::Git:
      return Fail(
          "Deprecated: Add does not support Git sources, please use `kelvo create git-builder` instead.");
    case SourceType::PyPI:
      return Fail(
          "Adding packages to PyPI sources is not currently supported. The sync command is the only way to "
          "update "
          "content on PyPI sources.");
    case SourceType::CRANSnapshot:
      return Fail("You may not add packages to CRAN Snapshot sources.");
    // Types not named above go on to the upload below, so a new type that must not take uploads
    // needs its own case here.
    default:
      break;
  }

  const std::string& csvInput = o.curated.csvInput;
  // Together with the next check this leaves exactly one input: neither flag fails here, both fail
  // there, and multiPackageInput then gets one empty and one filled argument.
  if (csvInput.empty() && o.packagePath.empty())
    return Fail("To add packages, use either the --path or --file-in flag.");
  if (!csvInput.empty() && !o.packagePath.empty())
    return Fail("Can only use either the --path or --file-in flag when adding packages.");

  auto files = client::multiPackageInput(csvInput, o.packagePath);
  if (!files) return Err(files);
  UploadProgress progress(ctx.err_progress);
  client::UploadRequest upload{
      .files = std::move(*files), .overwrite = o.packageReplace, .observe = progress.Observer()};
  auto uploaded = client.PackageInstall(source->Id, upload);
  // Erased before the result is looked at, so the progress display is gone whether an error or the
  // success line comes next.
  progress.Erase();
  if (!uploaded) return Err(uploaded);

  const char* word = o.packageReplace ? "Replaced" : "Added";
  // One result is reported by name, any other number by count. With --path=a.tar.gz and one result
  // the line is "Added package 'a.tar.gz'."; three results give "Added 3 packages."
  if (uploaded->size() == 1) {
    // From a file list, the package is the one the file named (--path is empty then).
    const std::string& name = o.packagePath.empty() ? uploaded->front() : o.packagePath;
    ctx.out << Sprintf("%s package '%s'.\n", word, name.c_str());
  } else {
    // The cast is needed because %d expects an int while size() returns the wider size_t.
    ctx.out << Sprintf("%s %d packages.\n", word, static_cast<int>(uploaded->size()));
  }
  return {};
}

// Follows the same course as Add (client, source, flag checks, upload, report), but the server's
// answer is reported binary by binary, since one upload may add some and replace others.
Result<void> AddBinary(AddBinaryOptions& o, Context& ctx) {
  auto connected = ctx.RemoteCapableClient();
  if (!connected) return Err(connected);
  auto& client = **connected;
  auto source = client.SourceGetByName(o.packageSource);
  if (!source) return Err(source);
  // From here on an error is printed without the usage text. A failed connection or source look-up
  // above returns before this call and so does not get that treatment from it.
  ctx.SilenceUsage();

  // Tested before the flags, so a source of the wrong type is reported as such even when --path
  // and --file-in are missing too.
  if (!source->Type.IsBringYourOwnBinaryEligible())
    return Fail(Sprintf("Only %s sources support adding binaries.",
                        records::BringYourOwnBinaryEligibleTypes().c_str()));
  if (o.csvInput.empty() && o.packagePath.empty())
    return Fail("To add binaries, use either the --path or --file-in flag.");
  if (!o.csvInput.empty() && !o.packagePath.empty())
    return Fail("Can only use either the --path or --file-in flag when adding binaries.");
  // The reverse is allowed: --repo without --snapshot passes, and the request then carries an
  // empty snapshot.
  if (!o.packageTransaction.empty() && o.repoName.empty())
    return Fail("Please use --snapshot only with the --repo flag.");

  auto files = client::multiPackageInput(o.csvInput, o.packagePath);
  if (!files) return Err(files);
  UploadProgress progress(ctx.err_progress);
  client::BinaryUploadRequest upload{
      .upload = {.files = std::move(*files), .overwrite = o.packageReplace, .observe = progress.Observer()},
      .distro = o.distribution,
      .repo = o.repoName,
      .snapshot = o.packageTransaction,
      .specialPath = o.specialPath};
  auto results = client.BinaryInstall(source->Id, upload);
  progress.Erase();
  if (!results) return Err(results);

  std::vector<std::string> lines;
  // Counted from each result's own Replaced mark and not from --replace, which only permits
  // replacing: a package without a conflict is still an addition.
  int added = 0, replaced = 0;
  for (const auto& r : *results) {
    const auto& bin = r.BinaryRecord;
    // An empty Arch is spelled out. Distro "jammy", RVersion "4.3" and no Arch give "jammy and R
    // 4.3 for any architecture"; with Arch "x86_64" the text ends in "for x86_64".
    std::string target =
        bin.Arch.empty()
            ? Sprintf("%s and R %s for any architecture", bin.Distro.c_str(), bin.RVersion.c_str())
            : Sprintf("%s and R %s for %s", bin.Distro.c_str(), bin.RVersion.c_str(), bin.Arch.c_str());
    lines.push_back(Sprintf("%s %s with version %s for %s", r.Replaced ? "Replaced" : "Added",
                            r.PackageRecord.Name.c_str(), r.PackageRecord.Version.String().c_str(),
                            target.c_str()));
    (r.Replaced ? replaced : added)++;
  }
  std::string text;
  // The summary heads the list only when there is more than one line to sum up. Three results, one
  // of them replaced, give "Added 2 and replaced 1 binaries:".
  if (results->size() > 1) text = Sprintf("Added %d and replaced %d binaries:\n", added, replaced);
  text += Join(lines, "\n") + "\n";
  ctx.out << text;
  return {};
}

// Deletes one version, the current version or all versions of a package, depending on what follows
// the '@' in --name. The name part is checked before the source look-up, the shape of the whole
// word after it.
Result<void> Remove(RemoveOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.packageSource.empty() || o.entityName.empty())
    return Fail("To remove a package use the --name and --source flags.");
  std::vector<std::string> pieces = Split(o.entityName, '@');
  // A word of another shape is let through for now; it is refused after the source look-up. The
  // test also guards pieces[0] as the name part of a well-formed word.
  if (pieces.size() == 2) {
    if (auto ok = client::UsableSegment("package name", pieces[0]); !ok) return ok;
  }
  auto source = client.SourceGetByName(o.packageSource);
  if (!source) return Err(source);

  // Standing after the look-up, this lets an unknown source be reported ahead of a malformed name.
  // Both "foo" (one piece) and "foo@1@2" (three) end here, so pieces[1] below is sure to exist.
  if (pieces.size() != 2)
    return Fail(
        "Version not understood. Please use package-name@all, package-name@current, package-name@1.2.3.");
  std::string scope = "version", version = pieces[1];
  if (pieces[1] == "all" || pieces[1] == "current") {
    scope = pieces[1];
    version.clear();
  }
  if (auto ok = client.PackageDelete(source->Id, pieces[0], scope, version, o.packageComment); !ok) {
    // A refused deletion is not a mistake in the command line, so usage is dropped for this error
    // alone; the errors above leave it on.
    ctx.SilenceUsage();
    return ok;
  }
  ctx.out << Sprintf("Removed package '%s' with scope '%s'.\n", pieces[0].c_str(), pieces[1].c_str());
  return {};
}

// Archives by name only, with no version or scope to choose. Both flags and the name are checked
// before the source look-up, so a bad name is reported ahead of an unknown source.
Result<void> Archive(ArchiveOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.packageSource.empty() || o.entityName.empty())
    return Fail("To archive a package use the --name and --source flags.");
  if (auto ok = client::UsableSegment("package name", o.entityName); !ok) return ok;
  auto source = client.SourceGetByName(o.packageSource);
  if (!source) return Err(source);
  if (auto ok = client.PackageArchive(source->Id, o.entityName); !ok) return ok;
  ctx.out << Sprintf("Archived package '%s'.\n", o.entityName.c_str());
  return {};
}

// These three texts are shared by add and add binary; a change here shows in the help of both.
constexpr const char* kPathHelp = "A comma-separated list of paths to package files. For local sources.";
constexpr const char* kReplaceHelp =
    "If a package version or checksum conflict is found, replace the existing package. For local sources.";
constexpr const char* kFileInHelp =
    "The path to a file containing the packages to import. The file format is one package name per line, no "
    "column headers. For curated-cran and local sources.";

}  // namespace

// Builds the four commands and hangs them on the root, with binary under add. For each, the first
// lambda ties flags to fields of an options object by address and the second runs the command on
// those options, so the object must stay at one address until the command has run.
void AddPackageCommands(const Registration& reg) {
  auto add = MakeCommand<AddOptions>(
      "add", "Command to add packages to sources.",
      [](Command& c, AddOptions& o) {
        c.TextFlag(&o.packageSource, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.StringFlag(&o.packagePath, "path", 0, "", kPathHelp);
        c.BoolFlag(&o.packageReplace, "replace", 0, false, kReplaceHelp);
        // With utf8_only set, the parser's SetFlag refuses a list that is not valid UTF-8 before
        // it stores any of it.
        c.CsvListFlag(&o.curated.packageNames, "packages", 0, {},
                      "A comma-separated list of package names to add from CRAN. For curated-cran sources.")
            .utf8_only = true;
        c.BoolFlag(&o.curated.packageDepSuggests, "include-suggests", 0, false,
                   "Include suggested packages. Defaults to 'false'. For curated-cran sources.");
        c.TextFlag(&o.curated.packageTransaction, "snapshot", 0, "",
                   "The snapshot date or ID for the package(s) to add. For curated-cran sources.");
        c.BoolFlag(&o.curated.commit, "commit", 0, false,
                   "Commit the changes. Requires the --snapshot flag.");
        c.StringFlag(&o.curated.csvOutput, "csv-out", 0, "",
                     "Output the package list to a CSV file at this path. For curated-cran sources.");
        // Bound to the curated options although local sources use it as well; Add reads the same
        // field for both.
        c.StringFlag(&o.curated.csvInput, "file-in", 0, "", kFileInHelp);
        // Still accepted and passed on with the other curated flags, though marked hidden.
        c.TextFlag(&o.curated.pkgTranDeprecated, "transaction-id", 0, "",
                   "The transaction used to locate the package(s) to add. For curated-cran sources.")
            .hidden = true;
      },
      [](AddOptions& o, Context& ctx, const std::vector<std::string>&) { return Add(o, ctx); });
  add->example =
      "  kelvo add --source=[source name] --path=[package path] --replace\n"
      "  kelvo add --source=[source name] --path=[package path 1,package path 2,...]\n"
      "  kelvo add --source=[source name] --file-in=[packages.csv]\n"
      "  kelvo add --source=[curated-cran source name] --packages=[package1,package2,...] "
      "--include-suggests\n"
      "  kelvo add --source=[curated-cran source name] --packages=[package1,package2,...] "
      "--csv-out=[csvFileName.csv]\n"
      "  kelvo add --source=[curated-cran source name] --file-in=[csvInput.txt]\n"
      "  kelvo add --source=[curated-cran source name] --packages=[package1,package2,...] "
      "--snapshot=[snapshot-date] --commit";
  // The move gives the command away, so the local variable must not be used after this. The
  // returned reference is what binary is attached to further down.
  Command& add_cmd = reg.root.Add(std::move(add));
  // Goes with the RemoteCapableClient() call in Add. It is made again for binary, whose function
  // uses the same client; remove and archive use ctx.Client() and have no such call.
  MakeRemoteCapable(add_cmd, reg.globals);

  auto binary = MakeCommand<AddBinaryOptions>(
      "binary", "Command to add binaries to sources.",
      [](Command& c, AddBinaryOptions& o) {
        {
          Flag& f = c.TextFlag(&o.packageSource, "source", 0, "", "The name of the source.");
          // CheckRequired in the parser stops the command when this flag was not given, which is
          // why AddBinary has no test of its own. What counts is that the flag was set, not that
          // its value is non-empty.
          f.required = true;
          f.server_values = ServerValues::kSource;
        }
        Flag& distribution = c.TextFlag(&o.distribution, "distribution", 0, "",
                                        "The distribution to use for which the binary was compiled.");
        distribution.required = true;
        distribution.server_values = ServerValues::kDistribution;
        c.StringFlag(&o.packagePath, "path", 0, "", kPathHelp);
        c.BoolFlag(&o.packageReplace, "replace", 0, false, kReplaceHelp);
        c.StringFlag(&o.csvInput, "file-in", 0, "", kFileInHelp);
        c.TextFlag(
             &o.repoName, "repo", 0, "",
             "The repo name. Add a binary in the context of this repo to match the correct dependency chain.")
            .hidden = true;
        c.TextFlag(&o.packageTransaction, "snapshot", 0, "",
                   "The snapshot date or ID for the binary or binaries to add. Optional when `--repo` is "
                   "specified.")
            .hidden = true;
        c.TextFlag(&o.specialPath, "special-path", 0, "",
                   "Match the binary to a source package with a special path.")
            .hidden = true;
      },
      [](AddBinaryOptions& o, Context& ctx, const std::vector<std::string>&) { return AddBinary(o, ctx); });
  binary->example =
      "  kelvo add binary --source=[local or git source name] --distribution=centos7 --path=[package path] "
      "--replace\n"
      "  kelvo add binary --source=[local or git source name] --distribution=bionic --path=[package path "
      "1,package "
      "path 2,...]\n"
      "  kelvo add binary --source=[local or git source name] --distribution=bionic --file-in=[packages.csv]";
  // Attached to add and not to the root, so it is reached as "add binary": the parser steps from
  // add to this child when the next non-flag word is "binary".
  Command& binary_cmd = add_cmd.Add(std::move(binary));
  MakeRemoteCapable(binary_cmd, reg.globals);

  auto remove = MakeCommand<RemoveOptions>(
      "remove", "Command to remove packages from sources",
      [](Command& c, RemoveOptions& o) {
        // Neither flag of this command is marked required; Remove tests both for empty values
        // itself and names them in one message.
        c.TextFlag(&o.packageSource, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.entityName, "name", 0, "", "The path to the package file.");
        c.TextFlag(&o.packageComment, "comment", 0, "",
                   "A comment to explain the motivation for package removal.");
      },
      [](RemoveOptions& o, Context& ctx, const std::vector<std::string>&) { return Remove(o, ctx); });
  remove->example =
      "    kelvo remove package --name=[package name] --source=[source name] --comment=[comment text]\n"
      "  To remove a package, specify the scope with:\n"
      "    - [package name]@all to specify all versions\n"
      "    - [package name]@current to specify the current version\n"
      "    - [package name]@1.2.3 to specify a version";
  reg.root.Add(std::move(remove));

  auto archive = MakeCommand<ArchiveOptions>(
      "archive", "Command to archive a package in a source",
      [](Command& c, ArchiveOptions& o) {
        c.TextFlag(&o.packageSource, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.entityName, "name", 0, "", "The name of the package.");
      },
      [](ArchiveOptions& o, Context& ctx, const std::vector<std::string>&) { return Archive(o, ctx); });
  archive->long_text =
      "Command to archive a package in a source. Archiving a package will move the current version of a "
      "package "
      "to the archive while preserving existing versions in the archive. The archived package version will "
      "no "
      "longer be installed by default, but can still be downloaded from the archive.";
  archive->example = "  kelvo archive --name=[package name] --source=[source name]";
  reg.root.Add(std::move(archive));
}

}  // namespace kelvo::cli
