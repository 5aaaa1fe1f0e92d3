// list packages, list cran snapshots, list bioconductor versions, list requirements, ashes.
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "util/strings.h"
#include "util/time_format.h"

namespace kelvo::cli {
namespace {

constexpr const char* kPagerMessage = "The --page and --count flags need to be greater than or equal to 1.";
constexpr const char* kBiocVersionMessage = "You must provide a --version for Bioconductor repos.";

// The initial count and page repeat the defaults given to Int64Flag at registration, so change
// both places together.
struct PackagesOptions {
  std::string repoName, sourceName, searchString, biocVersion;
  int64_t count = 100, page = 1;
  // Set while the flags are registered. RunListPackages follows it without a null test, so that
  // setup has to come first.
  Command* cmd = nullptr;
};

struct CranOptions {
  int64_t count = 100, page = 1;
};

// packageList keeps the text as typed, either names joined by commas or a lone "*";
// RunListRequirements tells the two apart.
struct RequirementsOptions {
  std::string repoName, packageList, distribution, release, biocVersion;
};

struct AshesOptions {
  std::string repoName, pkgName;
};

// Callers use this to insist on a --version, which they can do only after the repo has been looked
// up.
bool IsBioconductor(const records::RepoRecord& repo) {
  return repo.Type.value == records::RepoType::Bioconductor;
}

// One element of the JSON list. It carries the id, which the human form leaves out.
json::Value PackageJson(const records::PackageListing& p) {
  json::Value v = json::Value::object();
  v["id"] = p.Id;
  v["name"] = p.Name;
  v["version"] = p.Version;
  return v;
}

// PrintSourcePackages and PrintRepoPackages share their layout.
void PrintPackages(Context& ctx, const std::vector<records::PackageListing>& packages) {
  // The heading belongs to the human form alone, since it would not parse as JSON.
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, packages, PackageJson);
    return;
  }
  std::string text = "Packages:\n";
  for (const auto& p : packages) {
    text += "--";
    text += p.Name;
    text += " (";
    text += p.Version;
    text += ")\n";
    // Writing out past 65,536 bytes keeps the buffer small however large a count was asked for. A
    // line such as "--dplyr (1.0.2)" takes 16 bytes with its newline, so after the 10-byte heading
    // the first write comes at the 4,096th package.
    if (text.size() > (1 << 16)) {
      ctx.out << text;
      text.clear();
    }
  }
  // Writes what is left since the last flush. For an empty list that is the heading alone.
  ctx.out << text;
}

// Turns the name given by --source or --repo into an id, then asks for one page of packages under
// that id. Exactly one of the two flags must be set, and a wrong combination is refused before any
// request is made.
Result<std::vector<records::PackageListing>> ListPackages(PackagesOptions& o, client::KelvoClient& client) {
  if (!o.sourceName.empty()) {
    if (!o.repoName.empty())
      return Fail("The list packages command cannot use both the --source and --repo flag.");
    auto source = client.SourceGetByName(o.sourceName);
    if (!source) return Err(source);
    // The Bioconductor version plays no part here; it is passed on only for a repo.
    return client.SourcePackageListing(source->Id, "", o.searchString, o.page, o.count);
  }
  if (o.repoName.empty())
    return Fail("The list packages command requires either the --source or --repo flag.");
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);
  // The type comes with the looked-up record, so this check cannot join the flag checks above.
  if (IsBioconductor(*repo) && o.biocVersion.empty()) return Fail(kBiocVersionMessage);
  return client.RepoPackageListing(repo->Id, "", o.searchString, o.biocVersion, o.page, o.count);
}

// Checks the paging values, gets a client, lists and prints. The closing notes are for people who
// left the paging flags alone.
Result<void> RunListPackages(PackagesOptions& o, Context& ctx) {
  if (o.page <= 0 || o.count <= 0) return Fail(kPagerMessage);
  // Asks whether the flags were given, not what they hold: typing --count=100 turns the notes off
  // although the value equals the default.
  bool defaultPagerVals = !o.cmd->FindFlag("page")->changed && !o.cmd->FindFlag("count")->changed;
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  // Comes after the paging check and the connection, so errors from those two return before usage
  // is silenced, while errors from ListPackages return after it.
  ctx.SilenceUsage();
  auto packages = ListPackages(o, **connected);
  if (!packages) return Err(packages);
  PrintPackages(ctx, *packages);
  // The notes would spoil JSON output. A full page is taken as a hint of more, so with the default
  // count exactly 100 packages bring the note and 99 do not.
  if (defaultPagerVals && ctx.Form() != OutputForm::kJson) {
    if (packages->empty())
      ctx.out << "No packages found.\n";
    else if (static_cast<int64_t>(packages->size()) == o.count)
      ctx.out << Sprintf("Only showing %lld packages, for more packages use the --count and --page flags.\n",
                         static_cast<long long>(o.count));
  }
  return {};
}

// Lists the transactions of the "cran" source as snapshots, one page at a time.
Result<void> RunListCran(CranOptions& o, Context& ctx, const std::vector<std::string>& args) {
  if (o.page <= 0 || o.count <= 0) return Fail(kPagerMessage);
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  // The second word of the command arrives as an ordinary argument and is checked by hand. Testing
  // for an empty list first keeps args[0] valid; words after the first are not looked at.
  if (args.empty() || args[0] != "snapshots")
    return Fail("The 'list cran' command requires a subcommand of 'snapshots'.");
  auto source = client.SourceGetByName("cran");
  if (!source) return Err(source);
  auto txs = client.SourceTransactionList(source->Id, o.page, o.count);
  if (!txs) {
    // The case is recognised by the exact message text, so if that wording changes, the user sees
    // the plain error in place of the advice to sync.
    if (txs.error().message == "result set does not exist")
      return Fail("no snapshots available; you may need to run the sync command.");
    return Err(txs);
  }
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, *txs, [](const records::MacroAudit& m) { return records::ToJson(m); });
    return {};
  }
  std::string text;
  // A successful result can still hold no list, hence this second test before the double
  // dereference. Nothing is printed then.
  if (*txs)
    for (const auto& tx : **txs) {
      // A transaction with a publishing time shows as its UTC day, so 1600000000 falls on 13
      // September 2020 whatever the local zone. Without such a time its id stands in.
      text += tx.PublishedTo.Valid ? FormatUtcDay(tx.PublishedTo.Time.unix_sec) : std::to_string(tx.Id);
      text += '\n';
    }
  ctx.out << text;
  return {};
}

// Takes no options and no paging: the whole list of versions is printed.
Result<void> RunListBioc(Context& ctx, const std::vector<std::string>& args) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  if (args.empty() || args[0] != "versions")
    return Fail("The 'list bioconductor' command requires a subcommand of 'versions'.");
  auto versions = client.BiocVersions();
  if (!versions) return Err(versions);
  if (ctx.Form() == OutputForm::kJson) {
    // The JSON form is a flat array of strings, such as ["3.11","3.12"], not a list of objects.
    json::Value list = json::Value::array();
    for (const auto& v : *versions) list.push_back(v.Version);
    PrintJson(ctx.out, list);
    return {};
  }
  std::string text = "Available Bioconductor versions:\n";
  for (const auto& v : *versions) text += v.Version + "\n";
  ctx.out << text;
  return {};
}

// Puts the newline before each piece, so the block never ends with one and the caller closes it.
// An entry with both a command and a script adds two pieces, and one with neither adds nothing.
void AppendCommands(std::string& block, const std::vector<records::ExtraCommand>& cmds) {
  for (const auto& c : cmds) {
    if (!c.Command.empty()) block += "\n" + c.Command;
    if (!c.Script.empty()) block += "\n" + c.Script;
  }
}

// Prints one block per package. The headings start with "#", which a shell reads as a comment, so
// the lines between them stand as the commands.
void PrintSystemRequirements(Context& ctx, const std::vector<records::RepoSystemReqs>& reqs) {
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, reqs, [](const records::RepoSystemReqs& r) { return records::ToJson(r); });
    return;
  }
  std::string text = "# System Requirements\n";
  for (const auto& r : reqs) {
    // The leading newline, together with the one added after the block, leaves a blank line
    // between packages.
    std::string block = "\n# " + r.PackageName + " requirements:";
    AppendCommands(block, r.Requirements.PreCommands);
    // Install scripts have to stay between the pre and post commands, because the printed order is
    // the order in which a reader would run them.
    for (const auto& s : r.Requirements.InstallScripts)
      if (!s.empty()) block += "\n" + s;
    AppendCommands(block, r.Requirements.PostCommands);
    text += block + "\n";
  }
  ctx.out << text;
}

// Checks the flags, resolves the repo and fetches the requirements for the named packages or for
// the whole repo.
Result<void> RunListRequirements(RequirementsOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  // The order here decides which flag an error names: with --repo and --release both missing, only
  // --repo is reported. The entries point into o, so no text is copied.
  const std::pair<const std::string*, const char*> required[] = {{&o.repoName, "repo"},
                                                                 {&o.packageList, "packages"},
                                                                 {&o.distribution, "distribution"},
                                                                 {&o.release, "release"}};
  for (const auto& [value, flag] : required)
    if (value->empty()) return Fail(Sprintf("The list requirements command requires the --%s flag.", flag));
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);
  if (IsBioconductor(*repo) && o.biocVersion.empty()) return Fail(kBiocVersionMessage);
  // Only a lone "*" asks for everything. "curl,xml2" is split into two names, and "*,curl" would
  // be split as well, not treated as the whole repo.
  auto reqs = o.packageList == "*" ? client.RepoSysreqsAll(repo->Id, o.distribution, o.release, o.biocVersion)
                                   : client.RepoSysreqs(repo->Id, Split(o.packageList, ','), o.distribution,
                                                        o.release, o.biocVersion);
  if (!reqs) return Err(reqs);
  PrintSystemRequirements(ctx, *reqs);
  return {};
}

// Collects the values for one package in a repo and prints them as a map from key to list.
Result<void> RunAshes(AshesOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // The package name is checked before the repo lookup, so an unusable one ends the command
  // without that request.
  if (auto ok = client::UsableSegment("package name", o.pkgName); !ok) return ok;
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);
  auto ashes = client.RepoAllBinaryASHes(repo->Id, o.pkgName);
  if (!ashes) return Err(ashes);
  json::Value map = json::Value::object();
  for (const auto& [key, values] : *ashes) {  // std::map: keys ascending
    json::Value list = json::Value::array();
    for (const auto& v : values) list.push_back(v);
    map[key] = std::move(list);
  }
  // Written as JSON whichever output form is chosen; ctx.Form() is not consulted here.
  ctx.out << json::Encode(map, 2);
  return {};
}

}  // namespace

// Registers the commands and ties each to its run function. Flags write through pointers into the
// options object, so that object has to live as long as its command.
void AddContentListCommands(const Registration& reg) {
  auto packages = MakeCommand<PackagesOptions>(
      "packages", "Command to list packages",
      [](Command& c, PackagesOptions& o) {
        // Keeps the command's address for the later look at its flags, so the command must not
        // move in memory after setup.
        o.cmd = &c;
        c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo for package listing.").server_values =
            ServerValues::kRepo;
        c.TextFlag(&o.sourceName, "source", 0, "", "The name of the source for package listing.")
            .server_values = ServerValues::kSource;
        c.TextFlag(&o.searchString, "search", 0, "", "The search string of a package name to list.");
        c.Int64Flag(&o.count, "count", 0, 100, "The number of packages to list per page.");
        c.Int64Flag(&o.page, "page", 0, 1, "The page or offset to use.");
        c.TextFlag(&o.biocVersion, "version", 0, "",
                   "The Bioconductor version to use. For Bioconductor repos only.");
      },
      [](PackagesOptions& o, Context& ctx, const std::vector<std::string>&) {
        return RunListPackages(o, ctx);
      });
  packages->example =
      "  kelvo list packages --repo=[repo name] --search=[search string]\n"
      "    - List packages for a specified repo with an optional search string\n"
      "  kelvo list packages --repo=[bioc repo name] --version=3.11\n"
      "    - List packages for a Bioconductor repo\n"
      "  kelvo list packages --source=[source name] --search=[search string]\n"
      "    - List packages for a specified source with an optional search string\n";
  reg.list.Add(std::move(packages));

  // The name has two words, and the second reaches RunListCran as args[0].
  auto cran = MakeCommand<CranOptions>(
      "cran snapshots", "Command to list CRAN snapshots",
      [](Command& c, CranOptions& o) {
        c.Int64Flag(&o.count, "count", 0, 100, "The number of CRAN snapshots to list per page.");
        c.Int64Flag(&o.page, "page", 0, 1, "The page or offset to use.");
      },
      [](CranOptions& o, Context& ctx, const std::vector<std::string>& args) {
        return RunListCran(o, ctx, args);
      });
  cran->example =
      "  kelvo list cran snapshots --count=100 --page=1\n"
      "    - List available CRAN snapshots\n";
  // Must stay the same word that RunListCran insists on, or the value offered would be refused.
  cran->arg_values = {"snapshots"};
  reg.list.Add(std::move(cran));

  // With no flags to register, the setup function is null and the options argument goes unused.
  auto bioc = MakeCommand<NoOptions>(
      "bioconductor versions", "Command to list Bioconductor versions", nullptr,
      [](NoOptions&, Context& ctx, const std::vector<std::string>& args) { return RunListBioc(ctx, args); });
  bioc->example =
      "  kelvo list bioconductor versions\n"
      "    - List available Bioconductor versions\n";
  bioc->arg_values = {"versions"};
  reg.list.Add(std::move(bioc));

  auto reqs = MakeCommand<RequirementsOptions>(
      "requirements", "Command to list system requirements",
      [](Command& c, RequirementsOptions& o) {
        c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.").server_values = ServerValues::kRepo;
        c.TextFlag(&o.packageList, "packages", 0, "",
                   "A comma-separated list of package names for system requirements. Use '*' to list all "
                   "requirements, but be aware that this could take a while to generate.");
        c.TextFlag(
             &o.distribution, "distribution", 0, "",
             "The OS distribution for system requirements. One of 'ubuntu', 'redhat', centos', 'opensuse', "
             "'sle'.")
            .values = {"ubuntu", "redhat", "centos", "opensuse", "sle"};
        // Free text with no fixed values, since what fits depends on the distribution.
        // RunListRequirements checks only that it is not empty.
        c.TextFlag(
            &o.release, "release", 0, "",
            "The OS release for system requirements. '7', or '8' for redhat; '7' for 'centos'; '18.04', "
            "'20.04', or '22.04' for ubuntu; '15.3' for opensuse; '15.3' for sle.");
        c.TextFlag(&o.biocVersion, "version", 0, "",
                   "The Bioconductor version to use. For Bioconductor repos only.");
      },
      [](RequirementsOptions& o, Context& ctx, const std::vector<std::string>&) {
        return RunListRequirements(o, ctx);
      });
  reqs->example =
      "  kelvo list requirements --repo=[repo name] --packages=[comma-separated list of package names] "
      "--distribution=[distribution] --release=[release]\n"
      "    - List system requirements for a repo and a list of packages\n";
  reg.list.Add(std::move(reqs));

  auto ashes = MakeCommand<AshesOptions>(
      "ashes", "Command to enumerate ASH values for a package",
      [](Command& c, AshesOptions& o) {
        {
          Flag& f = c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo to use.");
          // RunAshes has no test for an empty repo name and leans on this mark.
          f.required = true;
          f.server_values = ServerValues::kRepo;
        }
        c.TextFlag(&o.pkgName, "package", 0, "", "The name of the package to use.").required = true;
      },
      [](AshesOptions& o, Context& ctx, const std::vector<std::string>&) { return RunAshes(o, ctx); });
  ashes->long_text =
      "Command to enumerate ASH values for a package. This command will generate many package graphs and "
      "will "
      "consume considerable time and resources.";
  ashes->example = "  kelvo ashes --repo=cran --package=plumber\n";
  ashes->gate = "VORLAN_PM_CLI_ENABLE_ASHES";
  // Added to the root and not to the list group, so it is typed as "kelvo ashes".
  reg.root.Add(std::move(ashes));
}

}  // namespace kelvo::cli
