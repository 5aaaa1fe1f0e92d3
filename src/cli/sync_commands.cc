// sync: start a synchronisation of the mirrored sources and watch it, with bars for PyPI.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/sync.h"
#include "cli/tree.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminal_events.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::cli {

// Takes the records by value because it sorts them. Watch calls this once for each poll, and the
// result depends on that answer alone.
SyncStatusReading ReadSyncStatus(std::vector<records::SyncStatsRecord> recs) {
  SyncStatusReading r;
  r.finished = true;
  int64_t snapshots = 0;
  for (const auto& rec : recs) {
    // A record is over when it has either a completion or an error. One record with neither keeps
    // the whole sync unfinished.
    if (!rec.Completed.Valid && !rec.Error.Valid) r.finished = false;
    snapshots += rec.DoneSnapshots;
  }
  // Has to come before front() and back() are read and before the errors are gathered, since all
  // three depend on the id order.
  std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.Id < b.Id; });
  if (!recs.empty()) {
    // Example: record 5 has 10 snapshots in total and 3 done, record 7 has 2 done. The bar gets
    // total 10 and current 5, while the other bars read record 7 alone.
    r.bars[kSnapshotsBar] = {true, recs.front().TotalSnapshots, snapshots};
    const auto& last = recs.back();
    auto set = [&](SyncBar bar, int64_t total, int64_t done) {
      // With both counts at 0 the entry keeps apply = false, so the bar stays as the previous poll
      // left it instead of dropping back to zero.
      if (done > 0 || total > 0) r.bars[bar] = {true, total, done};
    };
    set(kInsertsBar, last.TotalInserts, last.DoneInserts);
    set(kDeletesBar, last.TotalDeletes, last.DoneDeletes);
    set(kMacrosBar, last.TotalMacros, last.DoneMacros);
    set(kUpdatesBar, last.TotalUpdates, last.DoneUpdates);
  }
  for (const auto& rec : recs)
    if (rec.Error.Valid) r.errors.push_back(rec.Error.String);
  return r;
}

std::array<std::string, kSyncBarCount> SyncBarLabels(const std::string& name) {
  const char* n = name.c_str();
  // The order has to match the SyncBar enumerators, because callers pick a label by bar index.
  return {Sprintf("Snapshots for %s: ", n), Sprintf("Inserts for %s: ", n),
          Sprintf("Delete batches for %s: ", n), Sprintf("Transaction inserts for %s: ", n),
          Sprintf("Updates for %s: ", n)};
}

namespace {

// Used for the error text only; RunSync compares against its own lower-case words, so a new type
// has to be added in both places.
const std::vector<std::string> validSyncTypes = {"CRAN", "PyPI", "Bioconductor"};
constexpr const char* durationMessage =
    "Depending on how much data has been previously synchronized, this could take a while. Actions will "
    "appear "
    "in the Vozezez Uzeduzo UI as they are completed.";

struct SyncOptions {
  // Waiting is the default, so this is read only to reject its use together with noWait.
  bool wait = false;
  bool noWait = false;
  std::string syncType;
  std::string sourceName;
  bool quiet = false;
  std::string pin;
};

// ---- Watching -------------------------------------------------------------------------------------------

// Shared by the waiting thread and the watchers. Watchers may outlive the command when the wait ends early
// (one may still be in a request), so they own everything they touch: this state, a copy of the client and
// the display, which ignores every call once stopped.
struct WaitState {
  std::mutex mu;
  std::condition_variable cv;  // stop
  bool stop = false;
  // Watchers that have not yet called Finished; guarded by mu, like stop, error and waker.
  int running = 0;
  std::optional<Error> error;  // the first one; later ones are not taken
  // Wakes the waiting thread; while a wait runs, Ctrl-C and SIGTERM only record themselves there, so the
  // command can put the terminal right and end with its own status.
  platform::InterruptWait* waker = nullptr;

  // Report and Finished call this with mu held. The waiting thread clears the pointer under the
  // same lock, so it cannot vanish between the test and the call.
  void Wake() {
    if (waker) waker->Wake();
  }
  void Report(Error e) {
    std::lock_guard lock(mu);
    if (!error) error = std::move(e);
    Wake();
  }
  void Finished() {
    std::lock_guard lock(mu);
    --running;
    Wake();
  }
  // Waits until `t`; false when told to stop.
  bool SleepUntil(std::chrono::steady_clock::time_point t) {
    std::unique_lock lock(mu);
    // wait_until returns the value of the predicate: false when the time is reached, which becomes
    // true here and means "poll now". A stop that was set before the call returns at once.
    return !cv.wait_until(lock, t, [&] { return stop; });
  }
};

// The body of one watcher thread, which follows one sync. It ends in one of three ways: told to
// stop, in silence; on an error, through Report and then Finished; or on completion, through
// Finished alone.
void Watch(std::shared_ptr<WaitState> state, std::shared_ptr<client::KelvoClient> client,
           std::shared_ptr<ProgressDisplay> display, std::vector<ProgressDisplay::BarId> bars,
           std::string guid, std::chrono::milliseconds period) {
  // A ticker: polls on a fixed grid from the start; a poll that overruns is followed by the next at once.
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    if (!state->SleepUntil(next)) return;
    // No lock is held during the request, so a slow server does not hold up the other watchers or
    // the waiting thread.
    auto status = client->SourceSyncStatus(guid);
    {
      std::lock_guard lock(state->mu);
      // The wait may have ended during the request. The answer is then dropped, and neither the
      // display nor the counter is touched.
      if (state->stop) return;
    }
    if (!status) {
      // Report has to come before Finished. If the last watcher counted itself out first, the
      // waiting thread could see zero running and no error, and take the failure for success.
      state->Report(status.error());
      state->Finished();
      return;
    }
    SyncStatusReading reading = ReadSyncStatus(std::move(*status));
    // The display is null for a quiet wait. Otherwise bars holds one id for each SyncBar in enum
    // order, so the same index serves both arrays.
    if (display)
      for (size_t i = 0; i < bars.size(); ++i)
        if (reading.bars[i].apply) display->Set(bars[i], reading.bars[i].total, reading.bars[i].current);
    if (!reading.errors.empty()) {
      // The first error ends the wait; this watcher has nothing more to report.
      state->Report(Error{reading.errors.front()});
      state->Finished();
      return;
    }
    if (reading.finished) break;
    next += period;
    auto now = std::chrono::steady_clock::now();
    // Example with a period of 1 s: a poll due at 1 s that returns at 3.5 s leaves next at 2 s,
    // which is moved to 3.5 s. One poll follows at once, not one for each missed tick, and later
    // ticks count from there.
    if (next < now) next = now;
  }
  // Bars go before Finished, because once the last watcher has counted itself out the waiting
  // thread may stop the display.
  if (display) display->Remove(bars);
  state->Finished();
}

// Starts one watcher for each sync and blocks until all finish, one fails, or a signal arrives.
// The clean-up below runs in all three cases before the result is returned.
Result<void> sourceSyncWait(Context& ctx, client::KelvoClient& client,
                            const std::vector<records::SyncStartResult>& watch, bool quiet) {
  auto signals = platform::InterruptWait::Start();
  if (!signals) return Fail("cannot wait for the sync: " + ErrnoText(signals.error(), Initial::kAsWritten));
  auto state = std::make_shared<WaitState>();
  state->waker = signals->get();
  // Set before any thread starts, since watchers count it down. With nothing to watch it is 0, and
  // the loop below ends on its first pass.
  state->running = static_cast<int>(watch.size());

  // What was printed so far reaches the terminal before the bars.
  ctx.out.flush();
  bool follow = ctx.follow_terminal && ctx.out_progress.Live() && !quiet;
  ProgressDisplay::ResizeProbe resized;
  if (follow)
    resized = [] {
      // Gives a width only when it has changed; an empty result means there is nothing to adjust.
      return platform::WidthChanged() ? std::optional<int>(platform::TerminalWidth(1)) : std::nullopt;
    };
  auto display = std::make_shared<ProgressDisplay>(
      ctx.out_progress, ProgressDisplay::Options{ctx.progress_redraw, ctx.progress_plain_interval},
      std::move(resized));
  // Ctrl-Z gives the shell its cursor back; the bars come back with the process.
  std::unique_ptr<platform::TerminalWatch> terminal;
  // The callbacks hold their own reference to the display, so it stays alive as long as they can
  // be called.
  if (follow)
    terminal = platform::WatchTerminal(
        {.suspend = [display] { display->Suspend(); }, .resume = [display] { display->Resume(); }});
  // A copy owned jointly by the watchers. The caller's client may be gone while a detached watcher
  // is still in a request.
  auto shared_client = std::make_shared<client::KelvoClient>(client);
  std::vector<std::thread> watchers;
  for (const auto& result : watch) {
    std::vector<ProgressDisplay::BarId> bars;
    if (!quiet)
      for (size_t i = 0; i < kSyncBarCount; ++i)
        bars.push_back(display->Add(SyncBarLabels(result.SourceName)[i], i != kSnapshotsBar));
    // std::thread copies or moves its arguments, so the watcher does not refer to the result
    // record or to this loop's variables.
    watchers.emplace_back(Watch, state, shared_client, quiet ? nullptr : display, std::move(bars),
                          result.ProgressGuid, ctx.sync_poll_period);
  }

  std::optional<Error> failure;
  int caught = 0;
  for (;;) {
    {
      std::lock_guard lock(state->mu);
      // The error is tested before the counter, because a failing watcher also counts itself out.
      // A finished or failed wait likewise takes precedence over a signal that arrives at the same
      // moment.
      if (state->error) {
        failure = state->error;
        break;
      }
      if (state->running == 0) break;
    }
    if ((caught = (*signals)->Caught()) != 0) break;
    (*signals)->Wait();
  }

  bool done = !failure && caught == 0;
  {
    std::lock_guard lock(state->mu);
    // Stop is set and the waker cleared in one locked step. A watcher that still calls Report or
    // Finished later finds a null waker and touches only the shared state, not the signal object
    // that ends here.
    state->stop = true;
    state->waker = nullptr;  // ends with this function
  }
  state->cv.notify_all();
  // Stopped before the terminal watch is released and before the messages below, so a watcher
  // still running cannot draw over them.
  display->Stop();
  terminal.reset();
  for (auto& t : watchers) {
    // All have finished on success; otherwise one may still be in a request, and ends on its own.
    if (done)
      t.join();
    else
      t.detach();
  }
  if (caught != 0) {
    ctx.err << "\nStopped waiting. The synchronization goes on in the Vozezez Uzeduzo server.\n";
    ctx.err.flush();
    Error e;
    // The usual shell convention for ending on a signal: Ctrl-C (SIGINT, 2) gives 130 and SIGTERM
    // (15) gives 143.
    e.exit_status = 128 + caught;
    return std::unexpected(e);
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

// Reports how each source started, then waits if asked. An error for one source is printed and
// skipped: it neither stops the others nor makes the command fail.
Result<void> printStartAndWait(SyncOptions& o, Context& ctx, client::KelvoClient& client,
                               const std::string& typeName,
                               const std::vector<records::SyncStartResult>& results, bool wait, bool quiet) {
  if (results.empty() && typeName == "Bioconductor") {
    ctx.out << "Nothing to do. For Bioconductor, please either create a repo with '--type=bioconductor' or "
               "create "
               "a Bioconductor source before attempting to sync.\n";
    return {};
  }
  std::vector<records::SyncStartResult> watch;
  for (const auto& r : results) {
    if (!r.Err.empty()) {
      ctx.out << Sprintf("Encountered error for source %s:\n%s", r.SourceName.c_str(), r.Err.c_str());
      continue;
    }
    if (r.StartedNewSync)
      ctx.out << Sprintf("Initiated %s synchronization for %s. %s\n\n", typeName.c_str(),
                         r.SourceName.c_str(), durationMessage);
    else
      ctx.out << Sprintf("\nFound an existing sync in-progress for source %s; not starting a new one.\n",
                         r.SourceName.c_str());
    // Syncs found already running are watched too, as long as they have a progress id; without one
    // there is nothing to poll.
    if (!r.ProgressGuid.empty()) watch.push_back(r);
  }
  if (!wait) return {};
  if (auto r = sourceSyncWait(ctx, client, watch, quiet); !r) return r;
  // Carries its own trailing space, so both forms read well: "Bioconductor synchronization for
  // bioc-3.11 complete." and "CRAN synchronization complete."
  std::string forSource = o.sourceName.empty() ? "" : Sprintf("for %s ", o.sourceName.c_str());
  ctx.out << Sprintf("%s synchronization %scomplete.\n", typeName.c_str(), forSource.c_str());
  return {};
}

Result<void> RunSync(SyncOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.wait && o.noWait) return Fail("Cannot use the --wait and --no-wait flags together.");
  bool wait = !o.noWait;
  std::string type = ToLower(o.syncType);
  // Uses the lower-cased type, so '--type=Bioconductor' is accepted with --source as well.
  if (!o.sourceName.empty() && type != "bioconductor")
    return Fail("The --source flag may only be used when --type=bioconductor");
  // From here on errors come without the usage text, including that for an unknown type; the two
  // flag errors above still show it.
  ctx.SilenceUsage();

  if (type == "cran") {
    auto results = client.SourceSync(o.pin);
    if (!results) return Err(results);
    // The final argument is quiet. CRAN and Bioconductor always wait without bars, and only PyPI
    // follows the --quiet flag.
    return printStartAndWait(o, ctx, client, "CRAN", *results, wait, true);
  }
  if (type == "pypi") {
    auto results = client.SourceSyncPyPI(o.pin);
    if (!results) return Err(results);
    return printStartAndWait(o, ctx, client, "PyPI", *results, wait, o.quiet);
  }
  if (type == "bioconductor") {
    auto results = client.SourceSyncBioc(o.sourceName, o.pin);
    if (!results) return Err(results);
    return printStartAndWait(o, ctx, client, "Bioconductor", *results, wait, true);
  }
  // Quotes the type as the user typed it, not the lower-cased copy used for matching.
  return Fail(Sprintf("Sync type '%s' not recognized, valid types include: %s\n", o.syncType.c_str(),
                      Join(validSyncTypes, ", ").c_str()));
}

}  // namespace

void AddSyncCommand(const Registration& reg) {
  auto sync = MakeCommand<SyncOptions>(
      "sync", "Command to initiate an ad-hoc sync of managed sources such as Bioconductor, CRAN or PyPI",
      [](Command& c, SyncOptions& o) {
        c.BoolFlag(&o.wait, "wait", 0, false, "Block until done syncing (default).");
        c.BoolFlag(&o.noWait, "no-wait", 0, false, "Run the sync without waiting.");
        c.StringFlag(&o.syncType, "type", 0, "CRAN",
                     "Select which source to sync to. Must be either 'CRAN', 'PyPI', or 'Bioconductor'.")
            .values = {"CRAN", "PyPI", "Bioconductor"};
        c.TextFlag(&o.sourceName, "source", 0, "",
                   "The Bioconductor source name. Optional for syncing a specific Bioconductor source.")
            .server_values = ServerValues::kSource;
        c.BoolFlag(&o.quiet, "quiet", 0, false,
                   "Do not show the progress bar while waiting on sync (applies only to PyPI).");
        c.TextFlag(&o.pin, "pin", 0, "", "Pin to a particular snapshot identifier.").gate =
            "VORLAN_PM_CLI_ENABLE_PIN";
      },
      [](SyncOptions& o, Context& ctx, const std::vector<std::string>&) { return RunSync(o, ctx); });
  sync->long_text =
      "Command to initiate an ad-hoc sync of of managed sources such as Bioconductor, CRAN or PyPI. The "
      "SyncSchedule property in the configuration file can be used for regular syncs.";
  sync->example =
      "  kelvo sync\n"
      "  kelvo sync --no-wait\n"
      "  kelvo sync --type=bioconductor\n"
      "  kelvo sync --type=bioconductor --source=bioc-3.11\n"
      "  kelvo sync --type=pypi\n";
  reg.root.Add(std::move(sync));
}

}  // namespace kelvo::cli
