// build (binary builds from a checkpoint or a package list, with retries) and logs (a build job's log).
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "config/values.h"
#include "platform/file.h"
#include "records/build.h"
#include "records/version.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::cli {
namespace {

// Error texts that mark a build failure as one worth trying again.
const std::vector<std::string> buildTransErrs = {
    "Cluster is currently unavailable. Please try again later.",
    "invalid byte in chunk length",
    "Kubernetes API failure",
    "timeout occurred reading stream",
    "unexpected EOF",
};

// The flags of one build command write into these fields. AddBuildCommand registers each flag with
// its own default, and registration stores that default in the field, so a default changed only
// here has no effect: the 5 for buildRetries is replaced by the 5 given to IntFlag.
struct BuildOptions {
  std::string repoName;
  std::string checkpointId;
  std::string packageList;
  std::string rVersion;
  uint64_t macroId = 0;
  std::string buildDependsOn;
  std::string buildImage;
  bool debugFlag = false;
  std::string outputDir;
  std::string outputBucketDir;
  bool buildExecute = false;
  bool buildNoCache = false;
  bool preserveFlag = false;
  bool buildProgress = false;
  int buildRetries = 5;
  std::string builderName;
  std::string outputBucket;
};

// A zero macroId stands for a flag left out as well as for one given as 0; RunLogs refuses both.
// An empty fileOut sends the log to the output stream.
struct LogsOptions {
  uint64_t macroId = 0;
  std::string fileOut;
};

// Both sides are lowered and the known text may sit anywhere in the message, so added context does
// no harm: "read body: Unexpected EOF" matches "unexpected EOF". An error without one of these
// texts ends the retries in submitBuild.
bool transBuildError(const Error& err) {
  std::string text = ToLower(err.message);
  return std::any_of(buildTransErrs.begin(), buildTransErrs.end(),
                     [&](const std::string& t) { return text.find(ToLower(t)) != std::string::npos; });
}

// The JSON form carries the bare package list without the heading, so that a program reading it
// gets one array of strings.
void printBuildDryRun(Context& ctx, const std::vector<std::string>& packages) {
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, packages, [](const std::string& p) { return json::Value(p); });
    return;
  }
  std::string text = "Dry run.\n\nPackage build list:\n";
  for (const auto& p : packages) text += Sprintf("- %s\n", p.c_str());
  ctx.out << text;
}

// A missing list is a normal input here: submitBuild passes one when its attempts failed. In text
// form, a missing list and an empty one both print just the heading.
void printBuildResult(Context& ctx, const std::optional<std::vector<records::BuildResult>>& results) {
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, results, [](const records::BuildResult& r) { return records::ToJson(r); });
    return;
  }
  std::string text = "Build Results:\n\n";
  if (results) {
    for (const auto& r : *results) {
      text += Sprintf("- Package: %s\n", r.Package.c_str());
      text += Sprintf("  Status: %s\n", r.Status.String().c_str());
      text += Sprintf("  Exit Code: %d\n", static_cast<int>(r.ExitCode.Int16));
      text += Sprintf("  Build Duration: %s\n", config::FormatDuration(r.DurationNsec).c_str());
      text += Sprintf("  Build Artifact: %s\n", r.Artifact.c_str());
      text += Sprintf("  Build Log: %s\n", r.LogFile.c_str());
    }
  }
  ctx.out << text;
}

// Settles the package list, then either prints it or builds it. The payload is taken by value
// because the checkpoint step rewrites its packages and transaction; with "all", RunBuild passes
// the same base for each checkpoint and it must stay unchanged between calls.
Result<void> submitBuild(Context& ctx, client::KelvoClient& client, const std::string& checkpointId,
                         const std::string& dependsOn, bool execute, int retries,
                         records::PackageBuildPayload payload) {
  // The server's answer replaces the requested packages and the transaction id. Its packages come
  // first and the reverse dependencies follow: {a, b} with {c} gives a, b, c. This happens ahead
  // of the dry-run test, so a dry run makes the call too and can list the real packages.
  if (!checkpointId.empty()) {
    std::vector<std::string> depends;
    if (!dependsOn.empty()) depends = Split(dependsOn, ',');
    auto added = client.CheckpointPackages(checkpointId, payload.RVersion, payload.Packages, depends);
    if (!added) return Err(added);
    payload.Packages = std::move(added->Packages);
    payload.Packages.insert(payload.Packages.end(), added->RevDeps.begin(), added->RevDeps.end());
    payload.MacroTx = added->MacroTxId;
  }
  // The test has to follow the checkpoint step: an empty request is fine when the checkpoint
  // supplies packages, and a checkpoint that yields none fails here.
  if (payload.Packages.empty()) return Fail("Could not locate any packages to build.");
  if (!execute) {
    printBuildDryRun(ctx, payload.Packages);
    return {};
  }

  int attempts = 0;
  Result<std::optional<std::vector<records::BuildResult>>> results = std::nullopt;
  // The retry count is the total number of attempts, not the extra ones. With 5, two passing
  // errors followed by a success make three calls. Success, or an error that transBuildError does
  // not know, leaves the loop without sleeping.
  for (int i = 0; i < retries; ++i) {
    ++attempts;
    results = client.RepoBuildBinaries(payload);
    if (results || !transBuildError(results.error())) break;
    std::this_thread::sleep_for(ctx.build_retry_timeout);  // also after the last attempt
  }
  // The report is printed before a failure is returned, so the heading appears even when the build
  // failed. The error then carries the count, as in "unexpected EOF (5 attempts)".
  printBuildResult(ctx, results ? *results : std::nullopt);
  if (!results) return Fail(Sprintf("%s (%d attempts)", results.error().message.c_str(), attempts));
  return {};
}

// Writes "." on standard error every period until stopped, so that pipes held open by a long build see
// activity.
class ProgressWriter {
 public:
  // A timed wait returns false when the period ends with stop_ still unset, which writes one dot;
  // it returns true once stop_ is set, which ends the thread. The first dot thus comes after a
  // full period. The sink is held by reference and must outlive this object.
  ProgressWriter(ProgressSink& sink, std::chrono::milliseconds period)
      : thread_([this, &sink, period] {
          std::unique_lock lock(mu_);
          while (!cv_.wait_for(lock, period, [this] { return stop_; })) sink.Write(".");
        }) {}
  // Covers the early returns in RunBuild, such as a failed checkpoint listing. Destroying a thread
  // that is still joinable would terminate the process.
  ~ProgressWriter() { Stop(); }
  // Can be called again, as the destructor does after RunBuild's own call: the second time the
  // thread is no longer joinable. The flag is set under the mutex so that the thread cannot test
  // it, miss the change and then sleep through the notification.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

// Connects first, so a connection failure is reported ahead of a mistake in the flags. The flag
// checks and the repo lookup come before the progress thread and the first submission, so a
// refused command line builds nothing.
Result<void> RunBuild(BuildOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;

  // Only a warning: the bucket still goes into the payload below.
  if (!o.outputBucket.empty())
    ctx.err
        << "Flag --bucket has been deprecated, and is not recommended for use. The output bucket must match "
           "S3BucketBinariesURL, but it's not currently possible to configure S3BucketBinariesURL at "
           "runtime.\n";
  if (o.checkpointId.empty() && o.packageList.empty())
    return Fail(
        "Please specify a checkpoint with the --checkpoint flag or a list of packages with the --packages "
        "flag");
  if (o.repoName.empty()) return Fail("Please specify a repo name with the --repo flag");
  if (!o.checkpointId.empty()) {
    if (o.macroId != 0) return Fail("Cannot use --checkpoint and --transaction-id flags together");
    // Only the length is checked, not the form. An ID like the one in the command's example has 10
    // digits, an underscore and a 36-character UUID, which makes 47.
    if (o.checkpointId != "latest" && o.checkpointId != "all" && o.checkpointId.size() != 47)
      return Fail("Please specify a valid checkpoint ID, \"latest\", or \"all\"");
  }
  std::string rVersion = o.rVersion;
  // Without a version on the command line, the one from the server's settings for this builder and
  // image is used as it comes. Only a version typed by the user is parsed here.
  if (rVersion.empty()) {
    auto settings = client.BuildSettings(o.builderName, o.buildImage);
    if (!settings) return Err(settings);
    rVersion = *settings;
  } else if (!records::ParseNewVersion(rVersion)) {
    return Fail("Please specify a valid R version");
  }
  // submitBuild reads the dependency list only when it has a checkpoint, so without this test the
  // flag would be dropped silently.
  if (!o.buildDependsOn.empty() && o.checkpointId.empty())
    return Fail("Cannot use --depends-on flag without a valid checkpoint ID");
  if (o.debugFlag) ctx.err << "Operating in debug mode. See the log for more information.\n";
  if (o.preserveFlag) {
    if (!o.checkpointId.empty()) return Fail("Cannot use --preserve with a checkpoint");
    ctx.err << "Preserving build container, please terminate manually.\n";
  }
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);

  std::vector<std::string> packages;
  // Left empty when the flag is not given; submitBuild relies on that to tell that there is
  // nothing to build.
  if (!o.packageList.empty()) packages = Split(o.packageList, ',');

  // Started only for a real build, since a dry run has no long wait to cover. The optional keeps
  // the thread from existing at all otherwise.
  std::optional<ProgressWriter> progress;
  if (o.buildExecute && o.buildProgress) progress.emplace(ctx.err_progress, ctx.progress_interval);

  records::PackageBuildPayload base;
  base.RepoId = records::NullInt64{static_cast<int64_t>(repo->Id), true};
  base.Packages = packages;
  base.RVersion = rVersion;
  base.BuildImage = o.buildImage;
  base.OutputDir = o.outputDir;
  base.OutputBucket = o.outputBucket;
  base.OutputBucketDir = o.outputBucketDir;
  // Takes effect for package-list builds. With a checkpoint this value is 0, because the two flags
  // exclude each other, and submitBuild puts the checkpoint's own transaction in its place.
  base.MacroTx = o.macroId;
  base.NoCache = o.buildNoCache;
  base.BuilderName = o.builderName;
  base.Debug = o.debugFlag;
  base.Preserve = o.preserveFlag;

  // Failures are collected instead of returned, so one bad checkpoint does not hold up the rest.
  // If the second of three fails, the third is still submitted and the command fails at the end
  // with that one message.
  std::vector<std::string> errs;
  auto record = [&](const Result<void>& r) {
    if (!r) errs.push_back(Sprintf("\nCould not fully execute: %s\n", r.error().message.c_str()));
  };
  if (o.checkpointId == "all") {
    auto checkpoints = client.Checkpoints();
    if (!checkpoints) return Err(checkpoints);
    // Latest first; a checkpoint never published counts as the earliest.
    std::stable_sort(checkpoints->begin(), checkpoints->end(),
                     [](const records::CheckpointRecord& a, const records::CheckpointRecord& b) {
                       // Two unpublished checkpoints compare as equal, so the stable sort keeps
                       // them in the order received. For example, unpublished, March, May becomes
                       // May, March, unpublished.
                       if (!a.PublishedTo.Valid || !b.PublishedTo.Valid)
                         return a.PublishedTo.Valid && !b.PublishedTo.Valid;
                       return b.PublishedTo.Time.Before(a.PublishedTo.Time);
                     });
    for (const auto& cp : *checkpoints)
      record(submitBuild(ctx, client, cp.Guid, o.buildDependsOn, o.buildExecute, o.buildRetries, base));
  } else {
    // An empty ID means a build from the package list alone; "latest" is handed on as it is for
    // the server to resolve.
    record(submitBuild(ctx, client, o.checkpointId, o.buildDependsOn, o.buildExecute, o.buildRetries, base));
  }
  // Stop joins the thread, so no dot can follow once the closing text or the error goes out.
  if (progress) progress->Stop();

  if (!errs.empty()) return Fail(Join(errs, "\n"));
  if (!o.buildExecute) ctx.out << "\nTo execute this build, run this command with the --execute flag.\n";
  return {};
}

// Where a job's log goes: the named file or the output. The file is created (or truncated) only once the
// log starts to arrive, or for a recorded failure alone; a log that breaks off or cannot be written in full
// leaves no file behind that could pass for the whole log.
class LogDestination {
 public:
  // The stream is kept by reference and must outlive this object. Nothing is opened yet, so a job
  // without a log does not truncate an existing file.
  LogDestination(std::string fileName, std::ostream& out) : fileName_(std::move(fileName)), out_(out) {}
  ~LogDestination() = default;
  bool ToFile() const { return !fileName_.empty(); }
  bool Opened() const { return opened_; }

  // The opened mark is set before the attempt, so a file that could not be opened also counts as
  // opened. RunLogs then reports the error instead of "Nothing to report", and Abandon removes
  // nothing because regular_ is still false.
  Result<void> Open() {
    opened_ = true;
    if (!ToFile()) return {};
    auto fd = platform::File::Open(fileName_, {.write = true, .create = true, .truncate = true});
    if (!fd) return Fail(SystemError("open", fileName_, fd.error()));
    fd_ = std::move(*fd);
    // The kind is read from the open file, not from its name. When it cannot be read, regular_
    // stays false and Abandon leaves the path alone.
    auto st = fd_.Info();
    regular_ = st && st->kind == platform::FileKind::kRegular;
    return {};
  }

  Result<void> Write(std::string_view data) {
    if (!ToFile()) {
      // A closed output ends the transfer rather than reading the rest of the log for nothing.
      if (!out_.write(data.data(), static_cast<std::streamsize>(data.size())))
        return Fail("cannot write the log to the output");
      return {};
    }
    // A write may take fewer bytes than offered, so the rest is offered again: if 4 of 10 bytes
    // are taken, the next turn starts at the fifth.
    while (!data.empty()) {
      auto n = fd_.Write(data.data(), data.size());
      if (!n) return Fail(SystemError("write", fileName_, n.error()));
      data.remove_prefix(*n);
    }
    return {};
  }

  // Closes the file; a delayed write error (a full disk seen only now) is an error.
  Result<void> Close() {
    // Nothing to do when the log went to the output stream.
    if (!fd_.IsOpen()) return {};
    if (auto c = fd_.Close(); !c) return Fail(SystemError("close", fileName_, c.error()));
    return {};
  }

  // For a log that failed half-way: the partial file is removed (only a regular file: a device or pipe
  // named as the output is left alone), and the error says so.
  Error Abandon(const Error& err) {
    (void)fd_.Close();
    if (!regular_) return err;
    // Cleared before the removal so that a second call cannot delete whatever has the same name by
    // then.
    regular_ = false;
    // The note is added only when the removal worked; otherwise the first error goes back
    // unchanged.
    if (platform::RemoveFile(fileName_))
      return Error{err.message + Sprintf(" (the incomplete log file %s was removed)", fileName_.c_str())};
    return err;
  }

 private:
  std::string fileName_;
  std::ostream& out_;
  platform::File fd_;
  bool opened_ = false;
  bool regular_ = false;
};

// Can be reached with the file still unopened, when the job has a recorded failure but no log; the
// file is then created for the failure text alone. Otherwise that text is added after the log.
Result<void> PrintToFile(LogDestination& dest, const std::string& fileName, std::ostream& out,
                         const std::string& failure) {
  if (!dest.Opened())
    if (auto r = dest.Open(); !r) return r;
  if (!failure.empty())
    if (auto r = dest.Write(Sprintf("Job Recorded Failure:\n%s\n", failure.c_str())); !r)
      return std::unexpected(dest.Abandon(r.error()));
  // Closing comes before the success line, so a write error that shows up only at close is not
  // followed by a claim that the log was recorded.
  if (auto r = dest.Close(); !r) return std::unexpected(dest.Abandon(r.error()));
  out << Sprintf("Recorded log in %s\n", fileName.c_str());
  return {};
}

Result<void> PrintToScreen(std::ostream& out, const std::string& failure) {
  if (!failure.empty()) out << Sprintf("Job Recorded Failure:\n%s\n", failure.c_str());
  return {};
}

// The log itself has already gone to its destination as it arrived; this finishes the report.
Result<void> PrintReport(LogDestination& dest, const std::string& fileName, std::ostream& out,
                         const std::string& failure, const std::string& noLogs) {
  // Either a log or a recorded failure is enough for a report. The reason why no log came is shown
  // only when there is neither.
  if (dest.Opened() || !failure.empty())
    return fileName.empty() ? PrintToScreen(out, failure) : PrintToFile(dest, fileName, out, failure);
  if (!noLogs.empty())
    out << Sprintf("Nothing to report: %s\n", noLogs.c_str());
  else
    out << "Nothing to report.\n";
  return {};
}

Result<void> RunLogs(LogsOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.macroId == 0) return Fail("To retrieve logs, use the --transaction-id flag with a non-zero value.");

  auto queued = client.LauncherGetQueueFailure(o.macroId);
  if (!queued) return Err(queued);
  // The error text counts only once the queue entry is done; until then the job is treated as
  // having no recorded failure.
  std::string failure = queued->Done ? queued->Error : "";

  LogDestination dest(o.fileOut, ctx.out);
  std::string noLogs;
  // The first callback opens the destination and the second writes each piece as it arrives, so
  // the whole log is not held in memory here. Their errors are kept as results, not thrown.
  auto got = client.LauncherDownloadJobLog(
      o.macroId, {[&] { return dest.Open(); }, [&](std::string_view piece) { return dest.Write(piece); }});
  if (!got) {
    // Opened() separates two cases. An error after opening means a broken transfer or a failed
    // open or write, and the command fails. An error before it means that there was no log to
    // fetch, and its message becomes the reason shown by PrintReport.
    if (dest.Opened()) return std::unexpected(dest.Abandon(got.error()));
    noLogs = got.error().message;
  }
  return PrintReport(dest, o.fileOut, ctx.out, failure, noLogs);
}

}  // namespace

// The first lambda ties the flags to the options and the second runs the command on them. Checks
// that involve several flags belong in RunBuild, since a flag's setter sees only its own value.
void AddBuildCommand(const Registration& reg) {
  auto build = MakeCommand<BuildOptions>(
      "build", "Command to initiate binary builds from a checkpoint",
      [](Command& c, BuildOptions& o) {
        c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.").server_values = ServerValues::kRepo;
        c.StringFlag(&o.checkpointId, "checkpoint", 0, "", "Specify the checkpoint ID or \"latest\".");
        c.TextFlag(&o.packageList, "packages", 0, "", "A comma-separated list of package names to build.");
        c.StringFlag(&o.rVersion, "r-version", 0, "", "The R Version.");
        c.Uint64Flag(&o.macroId, "transaction-id", 0, 0,
                     "The transaction id to use for the build. Cannot be used with the --checkpoint flag.");
        c.TextFlag(
            &o.buildDependsOn, "depends-on", 0, "",
            "For checkpoint builds, only build packages that depend on these packages. A comma-separated "
            "list of package names.");
        c.StringFlag(&o.buildImage, "image", 0, "", "The docker image used to build if using Kubernetes.");
        c.BoolFlag(&o.debugFlag, "debug", 0, false, "Run in debug mode.");
        c.StringFlag(&o.outputDir, "dir", 0, "", "The output dir if using the local job launcher.");
        c.StringFlag(&o.outputBucketDir, "bucket-dir", 0, "", "The S3 directory if using Kubernetes.");
        c.BoolFlag(&o.buildExecute, "execute", 0, false,
                   "When false, outputs the work to be done. When true it executes the work.");
        c.BoolFlag(&o.buildNoCache, "no-cache", 0, false,
                   "When true, this build will overwrite any previously built binaries.");
        c.BoolFlag(&o.preserveFlag, "preserve", 0, false, "Preserve build container for debugging.");
        c.BoolFlag(
            &o.buildProgress, "progress", 0, false,
            "When true, this will print a simple progress message to stderr. Helpful when keeping pipes "
            "open for long running builds.");
        c.IntFlag(&o.buildRetries, "retries", 0, 5,
                  "The number of times a build should be attempted before giving up.");
        c.StringFlag(
            &o.builderName, "builder-name", 0, "",
            "Set the name of the builder settings you want to use. This can be used to switch between "
            "various Kubernetes cluster configurations.");
        // Hidden flags are left out of the usage table but can still be found and set, so existing
        // scripts keep working and get RunBuild's warning.
        c.StringFlag(&o.outputBucket, "bucket", 0, "", "The S3 bucket if using Kubernetes.").hidden = true;
      },
      [](BuildOptions& o, Context& ctx, const std::vector<std::string>&) { return RunBuild(o, ctx); });
  build->example =
      "  kelvo build --checkpoint=[checkpoint ID] --repo=[repo name]\n"
      "  kelvo build --checkpoint=1554386225_2da8b97c-1bf8-41a0-b41d-ccbe46a7fbe1 --repo=[repo name]\n"
      "  kelvo build --checkpoint=latest --repo=[repo name]\n"
      "  kelvo build --checkpoint=all --repo=[repo name] --packages=[package1,package2,...]\n"
      "  kelvo build --checkpoint=all --repo=[repo name] --depends-on=[package1,package2,...]\n"
      "  kelvo build --packages=[package1,package2,...] --repo=[repo name] --r-version=3.5.3 "
      "--transaction-id=34\n";
  // DetachClosedGates drops the whole command from the tree unless the environment enables this
  // name.
  build->gate = "VORLAN_PM_CLI_ENABLE_BUILD";
  reg.root.Add(std::move(build));
}

// No gate is set, so DetachClosedGates leaves this command in place.
void AddLogsCommand(const Registration& reg) {
  auto logs = MakeCommand<LogsOptions>(
      "logs", "Command to retrieve logs for package builds",
      [](Command& c, LogsOptions& o) {
        c.Uint64Flag(&o.macroId, "transaction-id", 0, 0, "The transaction id for which to retrieve logs.");
        c.StringFlag(&o.fileOut, "file-out", 0, "", "Optional. Output to a file at this path.");
      },
      [](LogsOptions& o, Context& ctx, const std::vector<std::string>&) { return RunLogs(o, ctx); });
  logs->example =
      "  kelvo logs --transaction-id=6677\n"
      "  kelvo logs --transaction-id=6677 --file-out=output.log\n";
  reg.root.Add(std::move(logs));
}

}  // namespace kelvo::cli
