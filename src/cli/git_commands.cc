// create git-builder, edit git-builder, run git-builder, rerun git-builder, list git-builders, list
// git-builds, and the printers of builders and their builds.
#include <algorithm>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "records/time.h"
#include "util/strings.h"
#include "util/time_format.h"

namespace kelvo::cli {
namespace {

using records::GitBuilderCreateResponse;
using records::GitBuilderRunRecordWithVersion;
using records::GitBuilderWithSource;
using RunRecords = std::vector<GitBuilderRunRecordWithVersion>;

// These values go to the server in BuildTriggerType and are compared with the TriggerType it sends
// back, so they must stay equal to the server's own numbering.
constexpr int16_t kCommits = 0;
constexpr int16_t kTags = 1;

// The sandbox switches go with every run request and with nothing else.
struct Sandbox {
  bool test = false;
  std::string testPath;
};
Sandbox SandboxFrom(const Context& ctx) {
  // The values fill the struct by position, so their order here must follow the order of its
  // fields.
  return {ctx.env.Enabled("KELVO_SANDBOX_TEST_ENABLE"), ctx.env.Get("KELVO_SANDBOX_TEST_DIR")};
}

// Printers.

void PrintGitBuilderRunRecords(const RunRecords& records, bool defaultPagerVals, Context& ctx,
                               const GitBuilderWithSource& builder) {
  // Prints run records for both the list command and the commands that wait for builds. The caller
  // supplies the builder because a record alone does not hold its name, trigger type and branch as
  // printed here.
  std::ostream& out = ctx.out;
  if (ctx.Form() == OutputForm::kJson) {
    // One JSON value per line without an enclosing list, so an empty result prints nothing at all.
    for (const auto& r : records) out << json::Encode(records::ToJson(r), 0) << "\n";
    return;
  }
  // Besides giving the message, this return guarantees that records.back() below has an element to
  // read.
  if (records.empty()) {
    out << "No builds found.\n";
    return;
  }
  bool tags = builder.TriggerType.value == kTags;
  out << "Git Builds:\n";
  out << "- " << builder.Name << " (Trigger Type: " << builder.TriggerType.String() << ")\n";
  for (const auto& r : records) {
    // A tag differs from record to record and is read from each; the branch is the builder's Ref
    // and so is the same for each record printed.
    std::string trigger = tags ? "    Tag: " + r.Tag.String + "\n" : "    Branch: " + builder.Ref + "\n";
    // MacroId is what the user sees as the transaction ID and passes to kelvo logs. The cast makes
    // the argument match %llu whatever integer type the field has.
    out << Sprintf("    Transaction ID: %llu\n", static_cast<unsigned long long>(r.MacroId))
        << "    SHA: " << r.Sha << "\n"
        << trigger << "    Package Version: " << r.Version.String() << "\n"
        << "    Status: " << (r.Failure ? "failed" : "succeeded") << "\n"
        << "    Time: " << FormatBuildStamp(r.Time.unix_sec, r.Time.offset, ctx.zone) << "\n";
    // The separator follows each record, the last one included, and is left out when there is only
    // one.
    if (records.size() > 1) out << "--------\n";
  }
  // ListGitBuildsCommand sets this flag together with a count of 1, so the last record is the
  // single build just shown.
  if (defaultPagerVals) {
    out << "Only showing latest build, for more builds use the --count and --page flags\n";
    out << Sprintf("For more information run: kelvo logs --transaction-id=%llu\n",
                   static_cast<unsigned long long>(records.back().MacroId));
  }
}

// Every candidate the server announced should have a build; the missing ones, sorted, or "" when none is.
std::string ValidateGitCandidates(const GitBuilderCreateResponse& response, const RunRecords& records) {
  // Compares what the server announced with the builds it later reported. The result is a finished
  // message for the user, and an empty string means that nothing is missing.
  std::vector<std::string> missing;
  bool tags = response.GitBuilder.TriggerType.value == kTags;
  for (const auto& [key, c] : response.Candidates) {
    // A build belongs to a candidate when the SHA is equal; the tag is not compared.
    bool found = std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.Sha == c.Sha; });
    if (found) continue;
    // Names the candidate as the user knows it, by tag or by branch. A tag v1.2 at commit abc123
    // is listed as "v1.2 (abc123)".
    const std::string& what = tags ? c.Tag.Raw() : response.GitBuilder.Ref;
    missing.push_back(what + " (" + c.Sha + ")");
  }
  if (missing.empty()) return "";
  // Sorting keeps the message the same whatever order the candidates came in.
  std::sort(missing.begin(), missing.end());
  return "Could not locate expected builds: " + Join(missing, ", ") +
         ". Please inspect the server log for errors. Enable git debug logging for additional log messages.";
}

// Shared by create, run and rerun after waiting. Only the build list goes to standard output; the
// warnings and hints go to the error stream, so they do not mix with JSON that a program reads.
void PrintGitBuilderRunWaitResponse(Context& ctx, const GitBuilderCreateResponse& response,
                                    const RunRecords& records, const std::string& sourceName) {
  GitBuilderWithSource builder;
  // The response holds only the base record, while the printer wants one with a source name. The
  // cast assigns the base part, and SourceName must then be filled in separately.
  static_cast<records::GitBuilderRecord&>(builder) = response.GitBuilder;
  builder.SourceName = sourceName;
  // The false keeps out the "Only showing latest build" hint, because the records here are the
  // builds of this run and not a default page.
  PrintGitBuilderRunRecords(records, false, ctx, builder);
  // Flushed before anything is written to the error stream, so that on a terminal the builds
  // appear ahead of the messages about them.
  ctx.out.flush();
  if (std::string missing = ValidateGitCandidates(response, records); !missing.empty())
    ctx.err << missing << "\n";
  // With no candidates at all nothing waits for a later slot, whatever limit the server reports.
  auto candidates = static_cast<int64_t>(response.Candidates.size());
  // A tag builder with exactly as many candidates as the limit is taken as having reached it: with
  // a limit of 5, five candidates print the notice and three do not. Commit builders never print
  // it.
  if (builder.TriggerType.value == kTags && candidates > 0 && response.Concurrency == candidates) {
    ctx.err
        << "\n"
        << Sprintf(
               "The Vozezez Uzeduzo server is limited to %lld builds at a time. Any remaining tags will be "
               "built on a schedule. Please refer to the Admin Guide for more information.\n",
               static_cast<long long>(response.Concurrency));
  }
  ctx.err << "\nTo view the logs of a particular build, run:\n"
          << "kelvo logs --transaction-id=[Transaction ID]\n";
}

// create git-builder.

struct CreateGitBuilderOptions {
  // Both gitSshKey and gitCredential name a credential; CreateGitBuilder folds them into one
  // before the request is made.
  std::string gitSourceName, gitUrl, gitBranch, gitSshKey, gitCredential, gitBuildTriggerType, gitSubDir;
  bool gitWait = false, gitNoWait = false;
};

// Creates the builder, then either shows its first builds or starts a run without waiting. The
// flag combination and the trigger type are checked before the first request, and the source is
// looked up and checked before anything is created.
Result<void> createGitBuilder(Context& ctx, client::KelvoClient& client, const std::string& sourceName,
                              const std::string& url, const std::string& branch,
                              const std::string& triggerType, const std::string& credential,
                              const std::string& subDir, bool wait, bool noWait) {
  if (wait && noWait) return Fail("Cannot use the --wait and --no-wait flags together.");
  // Waiting is the default, so only noWait decides: neither flag and --wait both give true, and
  // --no-wait gives false. The check above must come first, or a contradictory pair would silently
  // count as --no-wait.
  wait = !noWait;
  records::GitBuilderCreatePayload payload;
  // An empty value, as from --build-trigger= with nothing after it, counts as "commits"; any other
  // unknown word is refused below.
  if (triggerType.empty() || triggerType == "commits") {
    payload.BuildTriggerType.value = kCommits;
  } else if (triggerType == "tags") {
    payload.BuildTriggerType.value = kTags;
    // This is only a warning. The command goes on, and the branch is still sent in Ref.
    if (!branch.empty())
      ctx.err << "Deprecated warning: The --build-trigger=tags option does not use the --branch flag. This "
                 "will be "
                 "removed in a future release.\n";
  } else {
    return Fail("The build trigger must be either 'commits' or 'tags'.");
  }
  payload.Url = url;
  payload.Ref = branch;
  payload.Key = credential;
  payload.SubDir = subDir;
  payload.Wait = wait;

  auto source = client.SourceGetByName(sourceName);
  if (!source) return Err(source);
  // Checked here so that a source of another type is refused before the create request is sent.
  if (source->Type.value != records::SourceType::Git)
    return Fail("Git builders may only be created in git sources");
  if (auto ok = client::UsableId("source", sourceName, source->Id, {}); !ok) return ok;

  ctx.err << (wait ? "Cloning repo and waiting for initial package builds..." : "Cloning repo...") << "\n\n"
          << "This could take some time depending on the size of the repo and the number of package "
             "builds...\n\n";
  // The next call can take long, so the notice is pushed out first; otherwise the user might look
  // at a silent terminal until it returns.
  ctx.err.flush();
  auto response = client.GitBuilderCreate(source->Id, payload);
  if (!response) return Err(response);
  // The name comes from the server's answer, as the user gives only a URL. It is a reference into
  // response, which must stay alive until the last message below.
  const std::string& name = response->GitBuilder.Name;

  if (wait) {
    // Asks for the first page with one place per candidate, so three candidates request three
    // records and earlier limits such as the list command's default play no part.
    auto records =
        client.GitBuilderRunRecords(name, sourceName, static_cast<int64_t>(response->Candidates.size()), 1);
    if (!records) return Err(records);
    PrintGitBuilderRunWaitResponse(ctx, *response, *records, sourceName);
  } else {
    if (auto ok = client::UsableId("git-builder", name, response->GitBuilder.Id, {}); !ok) return ok;
    Sandbox sandbox = SandboxFrom(ctx);
    // Without waiting, a separate run request is sent for the new builder. The three booleans are
    // rerun, sandbox test and wait, in that order; they are easy to swap, since the compiler
    // accepts any order.
    auto run =
        client.GitBuilderRun(response->GitBuilder.Id, false, sandbox.test, false, "", sandbox.testPath);
    if (!run) return Err(run);
    ctx.err << Sprintf("The '%s' package is being downloaded. It will be built and added to '%s'.\n\n",
                       name.c_str(), sourceName.c_str());
  }
  ctx.err << "\n"
          << Sprintf("To view the status of %s builds, run:\n", name.c_str())
          << Sprintf("kelvo list git-builds --source=%s --name=%s\n", sourceName.c_str(), name.c_str());
  return {};
}

// Connects first, so a missing --url or --source is reported only when the server can be reached.
Result<void> CreateGitBuilder(CreateGitBuilderOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  // When both are given, --ssh-key replaces --credential, and from here on only gitCredential is
  // used.
  if (!o.gitSshKey.empty()) o.gitCredential = o.gitSshKey;
  if (o.gitUrl.empty()) return Fail("The --url flag is required.");
  if (o.gitSourceName.empty()) return Fail("The --source flag is required.");
  return createGitBuilder(ctx, **connected, o.gitSourceName, o.gitUrl, o.gitBranch, o.gitBuildTriggerType,
                          o.gitCredential, o.gitSubDir, o.gitWait, o.gitNoWait);
}

// edit git-builder.

struct EditGitBuilderOptions {
  // An empty string means that the option was not given. Removing a value therefore needs a switch
  // of its own, which the two booleans provide.
  std::string entityName, gitSourceName, gitUrl, newSshKey, gitCredential, gitBranch, gitSubDir, gitBuildDir;
  bool removeCredential = false, removeGitSubDir = false;
};

Result<void> EditGitBuilder(EditGitBuilderOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // The build directory is not tied to a builder, so this needs neither --name nor --source. It
  // returns at once, and any other edit options on the same command line have no effect.
  if (!o.gitBuildDir.empty()) {
    if (auto r = client.GitBuilderSetBuildDir(o.gitBuildDir); !r) return r;
    ctx.out << "Successfully updated git build dir to " << o.gitBuildDir << "\n";
    return {};
  }
  if (o.entityName.empty()) return Fail("To edit a git-builder, please use the --name flag");
  if (o.gitSourceName.empty()) return Fail("To edit a git-builder, please use the --source flag");
  if (o.removeGitSubDir && !o.gitSubDir.empty())
    return Fail("Cannot use --sub-dir and --remove-sub-dir flags together");

  auto builders = client.GitBuilderList();
  if (!builders) return Err(builders);
  // Points into builders, which therefore has to live until the edit request is made.
  const GitBuilderWithSource* found = nullptr;
  for (const auto& b : builders->GitBuilders) {
    // Name and source must both match; the first such builder is taken.
    if (b.Name == o.entityName && b.SourceName == o.gitSourceName) {
      found = &b;
      break;
    }
  }
  // An entry with Id 0 is treated like one that was not found.
  if (!found || found->Id == 0)
    return Fail(
        Sprintf("Could not locate builder '%s' for source '%s', please use the list command to locate the "
                "correct git-builder and source.",
                o.entityName.c_str(), o.gitSourceName.c_str()));
  if (auto ok = client::UsableId("source", o.gitSourceName, found->SourceId, {}); !ok) return ok;
  // As in create, the SSH key option wins over the credential option when both are given.
  if (!o.newSshKey.empty()) o.gitCredential = o.newSshKey;
  // The builder is addressed by source id and name, not by its own id. Options left out travel as
  // empty strings next to the two removal switches.
  auto r = client.GitBuilderEdit(found->SourceId, o.entityName, o.gitUrl, o.gitCredential, o.gitBranch,
                                 o.gitSubDir, o.removeGitSubDir, o.removeCredential);
  if (!r) {
    // If the marker below is absent, find gives npos and substr keeps the whole message; otherwise
    // the text ends just before the marker.
    std::string text = r.error().message;
    // The server appends the whole output of the failed git command; only --verbose shows it.
    if (!ctx.globals.verbose) text = text.substr(0, text.find("Full command output:"));
    return Fail("Could not update git-builder: " + text);
  }
  ctx.out << "Successfully updated git-builder. Please monitor future package builds to ensure they are "
             "correct.\n";
  return {};
}

// run git-builder, rerun git-builder.

struct RunGitBuilderOptions {
  // One struct serves both run and rerun; tagName gets a flag only in rerun and stays empty in
  // run.
  std::string entityName, packageSource, tagName;
  bool runWait = false, runNoWait = false;
};

// Finds the builder by name and source id, requests the run and, when waiting, fetches and prints
// the builds. The loop does not stop after a match, but each failure and a waited run without
// builds end it with a return.
Result<void> runGitBuilder(Context& ctx, client::KelvoClient& client, const std::string& sourceName,
                           const std::string& builderName, const std::string& tag, bool rerun, bool wait) {
  auto source = client.SourceGetByName(sourceName);
  if (!source) return Err(source);
  auto builders = client.GitBuilderList();
  if (!builders) return Err(builders);
  bool matched = false;
  for (const auto& b : builders->GitBuilders) {
    // The list is filtered by the id of the source just looked up, not by its name.
    if (b.Name != builderName || b.SourceId != source->Id) continue;
    matched = true;
    // A tag can only be used with a builder that follows tags, so this is refused before the run
    // request goes out.
    if (!tag.empty() && b.TriggerType.value != kTags)
      return Fail("Tags can only be rerun for git-builders that use a \"tags\" trigger");
    if (auto ok = client::UsableId("git-builder", b.Name, b.Id, {}); !ok) return ok;
    Sandbox sandbox = SandboxFrom(ctx);
    auto response = client.GitBuilderRun(b.Id, rerun, sandbox.test, wait, tag, sandbox.testPath);
    if (!response) return Err(response);
    // Without waiting there are no builds to show yet, so the message only says that the run was
    // scheduled.
    if (!wait) {
      ctx.out << Sprintf("Git-builder '%s' from source '%s' scheduled for %s.\n", builderName.c_str(),
                         sourceName.c_str(), rerun ? "rerun" : "building");
      continue;
    }
    RunRecords records;
    // With no candidates there is nothing to ask for, so the request for zero records is skipped
    // and records stays empty.
    if (!response->Candidates.empty()) {
      auto got = client.GitBuilderRunRecords(response->GitBuilder.Name, sourceName,
                                             static_cast<int64_t>(response->Candidates.size()), 1);
      if (!got) return Err(got);
      records = std::move(*got);
    }
    // Reached in two ways: the server announced no candidates, or it announced some but returned
    // no records for them. Both count as success, so the command does not fail when there was
    // nothing to build.
    if (records.empty()) {
      if (!tag.empty())
        ctx.out << Sprintf(
            "No package candidates found to run for tag '%s'. Please ensure that the tag exists in "
            "the remote git repo.\n",
            tag.c_str());
      else
        ctx.out << "No package candidates found to run. Please ensure that the intended change exists in the "
                   "remote "
                   "git repo.\n";
      return {};
    }
    PrintGitBuilderRunWaitResponse(ctx, *response, records, sourceName);
  }
  // Tells "no such builder" apart from a loop that scheduled or printed its builds and simply ran
  // to its end.
  if (!matched)
    return Fail(Sprintf("Could not locate git-builder '%s' for source '%s'.", builderName.c_str(),
                        sourceName.c_str()));
  return {};
}

// Checks the command line for run and rerun, which differ only in their wording and in the tag.
// The connection is made first, so its failure hides any mistake in the flags.
Result<void> RunGitBuilder(RunGitBuilderOptions& o, Context& ctx, const std::vector<std::string>& args,
                           bool rerun) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  if (o.runWait && o.runNoWait) return Fail("Cannot use the --wait and --no-wait flags together.");
  if (o.entityName.empty())
    return Fail(rerun ? "To rerun please use the --name flag." : "To run please use the --name flag.");
  // Turns "neither flag" into waiting, after which runWait alone carries the choice. Because only
  // the values are looked at, --wait=false without --no-wait also ends up waiting.
  if (!o.runWait && !o.runNoWait) o.runWait = true;
  // The word git-builder is an ordinary argument here, not a subcommand, so it has to be checked
  // by hand. Testing for an empty list first keeps args[0] valid; further arguments are ignored.
  if (args.empty() || args[0] != "git-builder")
    return Fail(rerun ? "Rerun requires a type of 'git-builder'." : "Run requires a type of 'git-builder'.");
  if (o.packageSource.empty())
    return Fail(rerun ? "To rerun a git-builder please use the --source flag."
                      : "To run a git-builder please use the --source flag.");
  return runGitBuilder(ctx, **connected, o.packageSource, o.entityName, rerun ? o.tagName : "", rerun,
                       o.runWait);
}

// list git-builders, list git-builds.

struct ListGitBuildersOptions {
  // Optional: when empty, the builders of all sources are listed.
  std::string sourceName;
};

// The keys are the format that scripts read, so renaming one breaks its users. Unlike the text
// form, ref and sub_dir are present in each entry, even when empty or when the builder follows
// tags.
json::Value GitBuilderOutput(const GitBuilderWithSource& b) {
  json::Value v = json::Value::object();
  v["name"] = b.Name;
  v["source_name"] = b.SourceName;
  v["url"] = b.Url;
  v["type"] = b.TriggerType.String();
  v["credential"] = b.CredentialName;
  v["sub_dir"] = b.SubDir;
  v["ref"] = b.Ref;
  return v;
}

void PrintGitBuilders(const std::vector<GitBuilderWithSource>& builders, Context& ctx) {
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, builders, GitBuilderOutput);
    return;
  }
  std::ostream& out = ctx.out;
  // The heading is printed for an empty list too, with nothing below it.
  out << "Git Builders:\n";
  for (const auto& b : builders) {
    out << "- " << b.Name << "\n"
        << "    Source: " << b.SourceName << "\n"
        << "    URL: " << b.Url << "\n"
        << "    Trigger: " << b.TriggerType.String() << "\n";
    // Left out for tag builders, which do not follow a branch.
    if (b.TriggerType.value == kCommits) out << "    Branch: " << b.Ref << "\n";
    out << "    Credential Name: " << b.CredentialName << "\n";
    // An empty directory drops its line, whereas the credential line above is printed even without
    // a name.
    if (!b.SubDir.empty()) out << "    Directory: " << b.SubDir << "\n";
  }
}

Result<void> ListGitBuilders(Context& ctx, client::KelvoClient& client, const std::string& sourceName) {
  if (sourceName.empty()) {
    auto builders = client.GitBuilderList();
    if (!builders) return Err(builders);
    PrintGitBuilders(builders->GitBuilders, ctx);
    return {};
  }
  // Resolving the name first gives the id to filter by, and a failed lookup ends in an error
  // instead of an empty list.
  auto source = client.SourceGetByName(sourceName);
  if (!source) return Err(source);
  auto builders = client.GitBuilderList();
  if (!builders) return Err(builders);
  std::vector<GitBuilderWithSource> kept;
  // The entries are moved out of builders, which is fine only because that list is not read again.
  for (auto& b : builders->GitBuilders)
    if (b.SourceId == source->Id) kept.push_back(std::move(b));
  PrintGitBuilders(kept, ctx);
  return {};
}

struct ListGitBuildsOptions {
  std::string sourceName, pkgName;
  // A count of 100 applies only when the user sets at least one of the paging flags; otherwise
  // ListGitBuildsCommand lowers it to 1.
  int64_t count = 100, page = 1;
  // Both pointers are set while the flags are registered and are read without a null check when
  // the command runs, so the registration must keep filling them.
  const Flag* countFlag = nullptr;
  const Flag* pageFlag = nullptr;
};

Result<void> ListGitBuilds(Context& ctx, client::KelvoClient& client, const std::string& name,
                           const std::string& sourceName, int64_t page, int64_t count,
                           bool defaultPagerVals) {
  auto builders = client.GitBuilderList();
  if (!builders) return Err(builders);
  // The builder is needed as well as its records, since the printer takes the trigger type and
  // branch from it. The iterator points into builders and is used until the end of the function.
  auto it = std::find_if(builders->GitBuilders.begin(), builders->GitBuilders.end(),
                         [&](const auto& b) { return b.Name == name && b.SourceName == sourceName; });
  if (it == builders->GitBuilders.end())
    return Fail(
        Sprintf("Could not locate git-builder '%s' for source '%s'.", name.c_str(), sourceName.c_str()));
  auto records = client.GitBuilderRunRecords(name, sourceName, count, page);
  if (!records) return Err(records);
  PrintGitBuilderRunRecords(*records, defaultPagerVals, ctx, *it);
  return {};
}

Result<void> ListGitBuildsCommand(ListGitBuildsOptions& o, Context& ctx) {
  // Checked before connecting, so a bad page or count is reported even when no server is running.
  if (o.page < 1 || o.count < 1)
    return Fail("The --page and --count flags need to be greater than or equal to 1.");
  // Giving a flag its default value still counts as choosing a page.
  bool defaultPagerVals = !o.pageFlag->changed && !o.countFlag->changed;
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  ctx.SilenceUsage();
  if (o.sourceName.empty() || o.pkgName.empty())
    return Fail("The list git-builds command requires both the --source and --name flag.");
  // With neither flag given, only the latest build is requested. With --page=2 alone the count
  // stays at 100, so the request is for the second page of a hundred records.
  if (defaultPagerVals) o.count = 1, o.page = 1;
  return ListGitBuilds(ctx, **connected, o.pkgName, o.sourceName, o.page, o.count, defaultPagerVals);
}

}  // namespace

// Registers create, edit, run, rerun and the two list commands. In each, the first lambda binds
// flags to the fields of an options object by address, and the second receives the parsed options,
// so that object must not move between the two.
void AddGitBuilderCommands(const Registration& reg) {
  Command& create = SubGroup(reg.root, "create", "Commands to create entities");
  Command& edit = SubGroup(reg.root, "edit", "Commands to edit entities");

  auto create_builder = MakeCommand<CreateGitBuilderOptions>(
      "git-builder", "Command to create git-builders",
      [](Command& c, CreateGitBuilderOptions& o) {
        c.TextFlag(&o.gitSourceName, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.gitUrl, "url", 0, "", "Specify the git URL for package building.");
        c.TextFlag(
            &o.gitBranch, "branch", 0, "",
            "Specify the git branch to track for package building. If no branch is provided, it will use the "
            "default branch of the repository.");
        c.TextFlag(
            &o.gitSshKey, "ssh-key", 0, "",
            "For git-builders with private repos, specify the name of the ssh key (deprecated in favor of "
            "--credential flag).");
        c.TextFlag(&o.gitCredential, "credential", 0, "",
                   "For git-builders with private repos, specify the name of the git credential.");
        c.StringFlag(&o.gitBuildTriggerType, "build-trigger", 0, "commits",
                     "Specify either 'commits' or 'tags'. Defaults to 'commits'");
        c.TextFlag(&o.gitSubDir, "sub-dir", 0, "",
                   "Specify the sub directory where the R package is stored.");
        c.BoolFlag(&o.gitWait, "wait", 0, false,
                   "Waits for the initial build(s) and prints helpful information. (default)");
        c.BoolFlag(&o.gitNoWait, "no-wait", 0, false, "Do not wait for initial build(s).");
      },
      [](CreateGitBuilderOptions& o, Context& ctx, const std::vector<std::string>&) {
        return CreateGitBuilder(o, ctx);
      });
  create_builder->example =
      "  kelvo create git-builder --source=[git source name] --url=[URL] --no-wait\n"
      "  kelvo create git-builder --source=[git source name] --url=[URL] --credential=[credential name] "
      "--branch=[branch name]\n"
      "  kelvo create git-builder --source=[git source name] --url=[URL] --credential=[credential name] "
      "--build-trigger=tags\n";
  create.Add(std::move(create_builder));

  auto edit_builder = MakeCommand<EditGitBuilderOptions>(
      "git-builder", "Commands to edit git-builder properties",
      [](Command& c, EditGitBuilderOptions& o) {
        c.TextFlag(&o.entityName, "name", 0, "", "The name of the git-builder.").server_values =
            ServerValues::kGitBuilder;
        c.TextFlag(&o.gitSourceName, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.gitUrl, "new-url", 0, "", "Specify the new git URL for package building.");
        c.TextFlag(
            &o.newSshKey, "new-ssh-key", 0, "",
            "For git-builders with private repos, specify the name of a new SSH key. Deprecated in favor of "
            "--new-credential");
        c.TextFlag(&o.gitCredential, "new-credential", 0, "",
                   "For git-builders with private repos, specify the name of a new git credential.");
        c.BoolFlag(
            &o.removeCredential, "remove-credential", 0, false,
            "Remove a git credential from a git builder (don't attempt authentication for this builder).");
        c.TextFlag(&o.gitBranch, "new-branch", 0, "",
                   "Specify the new git branch to track for package building.");
        c.TextFlag(&o.gitSubDir, "new-sub-dir", 0, "",
                   "Specify the new sub directory where the R package is stored.");
        c.BoolFlag(&o.removeGitSubDir, "remove-sub-dir", 0, false,
                   "Remove the existing sub directory. Use --remove-sub-dir or --remove-sub-dir=true");
        // Hidden from the listed flags, yet it takes precedence over the other options:
        // EditGitBuilder handles it first and returns.
        c.TextFlag(&o.gitBuildDir, "build-dir", 0, "",
                   "Specify the new local directory where git builder intermediaries should live.")
            .hidden = true;
      },
      [](EditGitBuilderOptions& o, Context& ctx, const std::vector<std::string>&) {
        return EditGitBuilder(o, ctx);
      });
  edit_builder->long_text =
      "Commands to edit git-builder properties.\n\n"
      "A git-builder's URL and credential must always agree: to switch a git-builder from an SSH URL to an "
      "HTTPS "
      "URL, change its credential from an SSH key to an HTTPS credential in the same command (and the other "
      "way "
      "round).\n\n"
      "To rotate a credential, import a new credential and point the git-builder at it with this command.";
  edit_builder->example =
      "  kelvo edit git-builder --name=[git-builder name] --source=[source name] --new-url=[URL]\n"
      "  kelvo edit git-builder --name=[git-builder name] --source=[source name] "
      "--new-credential=[credential name]\n"
      "  kelvo edit git-builder --name=[git-builder name] --source=[source name] --new-branch=[branch name]\n"
      "  kelvo edit git-builder --name=[git-builder name] --source=[source name] --new-sub-dir=[sub "
      "directory]\n"
      "  kelvo edit git-builder --name=[git-builder name] --source=[source name] --remove-credential\n"
      "  kelvo edit git-builder --name=[git-builder name] --source=[source name] --remove-sub-dir\n";
  edit.Add(std::move(edit_builder));

  // Both commands come from one definition. The lambdas capture rerun by value because they run
  // long after this loop has ended; a reference would dangle.
  for (bool rerun : {false, true}) {
    const char* verb = rerun ? "rerun" : "run";
    // The text after the space is argument syntax, so run and rerun are commands of the root that
    // expect the word git-builder, while create and edit hold git-builder as a real subcommand.
    auto cmd = MakeCommand<RunGitBuilderOptions>(
        std::string(verb) + " git-builder",
        rerun ? "Command to rerun git-builders" : "Command to run git-builders",
        [rerun](Command& c, RunGitBuilderOptions& o) {
          c.TextFlag(&o.entityName, "name", 0, "",
                     rerun ? "The name of the git-builder to rerun." : "The name of the git-builder to run.")
              .server_values = ServerValues::kGitBuilder;
          c.TextFlag(&o.packageSource, "source", 0, "",
                     rerun ? "The name of the source of the git-builder to rerun."
                           : "The name of the source of the git-builder to run.")
              .server_values = ServerValues::kSource;
          // Only rerun offers --tag, and RunGitBuilder passes an empty tag for run in any case.
          if (rerun) c.TextFlag(&o.tagName, "tag", 0, "", "The tag to rerun against.");
          c.BoolFlag(&o.runWait, "wait", 0, false,
                     "Waits for the build(s) and prints helpful information. (default)");
          c.BoolFlag(&o.runNoWait, "no-wait", 0, false, "Do not wait for initial build(s).");
        },
        [rerun](RunGitBuilderOptions& o, Context& ctx, const std::vector<std::string>& args) {
          return RunGitBuilder(o, ctx, args, rerun);
        });
    // Makes sure that a first argument exists; RunGitBuilder then checks that it is the expected
    // word.
    cmd->min_args = 1;
    cmd->arg_values = {"git-builder"};
    cmd->example =
        rerun ? "  kelvo rerun git-builder --name=[git package name] --source=[source name]\n"
                "  kelvo rerun git-builder --name=[git package name] --source=[source name] --tag=[tag]\n"
              : "  kelvo run git-builder --name=[git package name] --source=[source name]\n";
    reg.root.Add(std::move(cmd));
  }

  auto builders = MakeCommand<ListGitBuildersOptions>(
      "git-builders", "Command to list git builders",
      [](Command& c, ListGitBuildersOptions& o) {
        c.TextFlag(&o.sourceName, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
      },
      [](ListGitBuildersOptions& o, Context& ctx, const std::vector<std::string>&) -> Result<void> {
        auto connected = ctx.Client();
        if (!connected) return Err(connected);
        ctx.SilenceUsage();
        return ListGitBuilders(ctx, **connected, o.sourceName);
      });
  builders->example =
      "  kelvo list git-builders\n"
      "    - List Git builders globally\n"
      "  kelvo list git-builders --source=[source name]\n"
      "    - List Git builders for a specified source\n";
  reg.list.Add(std::move(builders));

  auto builds = MakeCommand<ListGitBuildsOptions>(
      "git-builds", "Command to list Git builds",
      [](Command& c, ListGitBuildsOptions& o) {
        c.TextFlag(&o.sourceName, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.pkgName, "name", 0, "", "The name of the git package to search for.");
        // The address of each flag is kept, besides its value, because a value of 100 alone does
        // not tell whether the user typed it. The handler reads the changed mark through these
        // pointers.
        o.countFlag = &c.Int64Flag(&o.count, "count", 0, 100, "The number of git-builds to list per page.");
        o.pageFlag = &c.Int64Flag(&o.page, "page", 0, 1, "The page or offset to use.");
      },
      [](ListGitBuildsOptions& o, Context& ctx, const std::vector<std::string>&) {
        return ListGitBuildsCommand(o, ctx);
      });
  builds->example =
      "  kelvo list git-builds --source=[source name] --name=[git package name]\n"
      "    - List the latest Git package build for a specified source and package\n"
      "  kelvo list git-builds --source=[source name] --name=[git package name] --count=1 --page=1\n"
      "    - List all the Git package builds for a specified source and package\n";
  reg.list.Add(std::move(builds));
}

}  // namespace kelvo::cli
