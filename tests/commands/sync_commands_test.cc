// sync through the command tree: the start report, the watchers against status routes that answer
// differently on each call, the first error winning, and the bars on a pipe.
#include <gmock/gmock.h>

#include "commands/harness.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The literals join into one line of text, so the report has no line break before the two newlines
// that Started appends.
const std::string kDuration =
    "Depending on how much data has been previously synchronized, this could take a while. Actions will "
    "appear "
    "in the Vozezez Uzeduzo UI as they are completed.";

// Expected report for a sync that the server has just started. It ends in a blank line, and tests
// use it as the first part of standard output. A result with started_new_sync false gets the
// "Found an existing sync" text instead.
std::string Started(const std::string& type, const std::string& source) {
  return "Initiated " + type + " synchronization for " + source + ". " + kDuration + "\n\n";
}

// Builds one element of a start answer; the caller adds the brackets and commas that make it a
// JSON array. An empty `guid` means there is no handle to poll. `source`, `guid` and `error` are
// pasted in unescaped, so a quote or backslash in them would break the JSON.
std::string StartResult(const std::string& source, const std::string& guid, bool started = true,
                        const std::string& error = "") {
  return R"({"error":")" + error + R"(","source_id":1,"source_name":")" + source + R"(","progress_guid":")" +
         guid + R"(","started_new_sync":)" + (started ? "true" : "false") + "}";
}

// A progress record; `state` is "running", "done" or an error text.
std::string Stats(int id, const std::string& state, const std::string& counters = "") {
  // The record's own progress_guid stays "g" whichever handle is polled; the tests tell handles
  // apart by the request path.
  std::string s = R"({"id":)" + std::to_string(id) +
                  R"(,"source_id":1,"progress_guid":"g","started":"2024-01-01T00:00:00Z")";
  // The states exclude each other: "done" adds a completion time, "running" adds nothing, and
  // other text becomes the record's error. Stats(1, "disk full") therefore has an error and no
  // completion time.
  if (state == "done")
    s += R"(,"completed":"2024-01-01T00:05:00Z")";
  else if (state != "running")
    s += R"(,"error":")" + state + R"(")";
  // `counters` is spliced in just before the closing brace, so a non-empty value must begin with a
  // comma.
  return s + counters + "}";
}

class SyncCommand : public CommandTest {
 protected:
  // Both periods drop to 5 ms, so a test that needs four polls spends little time waiting between
  // them.
  void SetUp() override {
    CommandTest::SetUp();
    prepare_context = [](cli::Context& ctx) {
      ctx.sync_poll_period = 5ms;
      ctx.progress_redraw = 5ms;
    };
  }
  // `path` goes without the API prefix: "sync-bioc" is served at /__api__/sync-bioc. The status is
  // 200 even when a result carries an error, since such errors travel inside the body.
  void Start(const std::string& path, const std::string& body) {
    server().AddRoute(Route{.method = "POST", .path = "/__api__/" + path, .status = 200, .body = body});
  }
  // Status answers by call: the last one repeats.
  void Status(const std::string& guid, std::vector<std::string> answers) {
    // The handler holds its own copy of `answers`. It runs after this method has returned, when a
    // reference to the parameter would dangle.
    server().AddRoute(Route{.method = "GET",
                            .path = "/__api__/sync/list/" + guid,
                            .handler = [answers](const RecordedRequest&, int call) {
                              // `call` starts at 1, so the first request gets answers[0]. With
                              // three answers, call 5 gives min(4, 2) = 2, the last one again. The
                              // list must not be empty: size() - 1 would wrap around and the index
                              // would point at nothing.
                              size_t i = std::min<size_t>(static_cast<size_t>(call) - 1, answers.size() - 1);
                              return Reply{.status = 200, .body = answers[i]};
                            }});
  }
  // Adds 1 for each request whose full line equals `line`, so a poll of another handle is not
  // counted.
  static size_t Count(const RunResult& r, const std::string& line) {
    size_t n = 0;
    for (const auto& q : r.requests) n += RequestLine(q) == line;
    return n;
  }
};

// No route is registered here: the three runs must fail on their flags alone. --source is refused
// without a type because it belongs to Bioconductor.
TEST_F(SyncCommand, FlagChecksComeBeforeAnyRequest) {
  EXPECT_TRUE(Failed(Run({"sync", "--wait", "--no-wait"}),
                     "Cannot use the --wait and --no-wait flags together.", true));
  EXPECT_TRUE(Failed(Run({"sync", "--source=bioc-3.11"}),
                     "The --source flag may only be used when --type=bioconductor", true));
  auto r = Run({"sync", "--type=Rstats"});
  EXPECT_TRUE(
      Failed(r, "Sync type 'Rstats' not recognized, valid types include: CRAN, PyPI, Bioconductor\n", false));
  EXPECT_TRUE(server().Requests().empty());
}

// The second answer is the important one: record 1 is done, but a record 2 has appeared and is
// still running, so the wait must go on. It ends at the third answer, where both are done.
TEST_F(SyncCommand, CranWaitsUntilEveryRecordCompletes) {
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  Status("g1", {"[" + Stats(1, "running") + "]", "[" + Stats(1, "done") + "," + Stats(2, "running") + "]",
                "[" + Stats(1, "done") + "," + Stats(2, "done") + "]"});
  auto r = Run({"sync"});
  EXPECT_TRUE(Printed(r, Started("CRAN", "cran") + "CRAN synchronization complete.\n"));
  // ASSERT stops the test here if nothing was sent, before Request(r, 0) reads the first entry.
  ASSERT_GE(r.requests.size(), 1u);
  // Unset flags are sent as empty strings, not left out of the body.
  EXPECT_EQ(RequestLine(Request(r, 0)), R"(POST /__api__/sync {"pin":"","source_name":""})");
  EXPECT_EQ(Request(r, 0).Header("Content-Type"), "application/json");
  EXPECT_EQ(Count(r, "GET /__api__/sync/list/g1"), 3u);
  // One POST and three polls make four; a poll after the final answer would show up here.
  EXPECT_EQ(r.requests.size(), 4u);
}

// In the second answer the failed record follows a finished one, so the watcher has to look past
// the first entry. Its text becomes the command's error, the start report stays on standard
// output, and a count of two proves that polling stops there.
TEST_F(SyncCommand, RecordErrorEndsTheWaitWithItsText) {
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  Status("g1", {"[" + Stats(1, "running") + "]", "[" + Stats(2, "done") + "," + Stats(1, "disk full") + "]"});
  auto r = Run({"sync", "--type=CRAN"});
  EXPECT_TRUE(Failed(r, "disk full", false, Started("CRAN", "cran")));
  EXPECT_EQ(Count(r, "GET /__api__/sync/list/g1"), 2u);
}

// For an HTTP failure, the "error" text of the server's JSON body becomes the command's message.
TEST_F(SyncCommand, FailedStatusRequestEndsTheWait) {
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  server().AddRoute(Route{.method = "GET",
                          .path = "/__api__/sync/list/g1",
                          .status = 500,
                          .body = R"({"code":1,"error":"status broke"})"});
  EXPECT_TRUE(Failed(Run({"sync"}), "status broke", false, Started("CRAN", "cran")));

  // An answer that does not decode is an error too, not a finished sync.
  server().SetRoutes({});
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  // Two unusable answers are queued: an empty body, then a record whose id is text instead of a
  // number. Taking either for an empty list would report a complete sync.
  Status("g1", {"", R"([{"id":"seven"}])"});
  auto r = Run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("expected response body"));
}

// The status route accepts the request and never answers, so only the client's 300 ms limit can
// end the wait.
TEST_F(SyncCommand, HangingStatusRequestIsBoundedByTheClientLimit) {
  request_limit = 300ms;
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  server().AddRoute(Route{.method = "GET", .path = "/__api__/sync/list/g1", .hang = true});
  auto began = std::chrono::steady_clock::now();
  auto r = Run({"sync"});
  // Five seconds leaves ample slack over the 300 ms limit for a slow machine, yet still catches a
  // wait without a bound. The steady clock keeps changes of the system time out of the
  // measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(r.status, 1);
  // The start report is printed before polling begins, so it remains although the wait fails.
  EXPECT_EQ(r.out, Started("CRAN", "cran"));
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
}

// The three results cover a new sync, one already running that is still watched through its
// handle, and one with an error and no handle. The last only adds its text to the report; the
// command still waits for the other two and prints its completion line.
TEST_F(SyncCommand, BioconductorWatchesEveryHandleInParallel) {
  Start("sync-bioc", "[" + StartResult("bioc-3.11", "ga") + "," + StartResult("bioc-3.12", "gb", false) +
                         "," + StartResult("bioc-3.13", "", true, "no mirror") + "]");
  Status("ga", {"[" + Stats(1, "running") + "]", "[" + Stats(1, "done") + "]"});
  // An empty list counts as finished, because no record in it is still running. This handle needs
  // four polls, two more than "ga".
  Status("gb", {"[" + Stats(1, "running") + "]", "[" + Stats(1, "running") + "]",
                "[" + Stats(1, "running") + "]", "[]"});
  auto r = Run({"sync", "--type=bioconductor", "--source=bioc-3.11"});
  EXPECT_TRUE(
      Printed(r, Started("Bioconductor", "bioc-3.11") +
                     "\nFound an existing sync in-progress for source bioc-3.12; not starting a new one.\n" +
                     "Encountered error for source bioc-3.13:\nno mirror" +
                     "Bioconductor synchronization for bioc-3.11 complete.\n"));
  EXPECT_EQ(RequestLine(Request(r, 0)), R"(POST /__api__/sync-bioc {"pin":"","source_name":"bioc-3.11"})");
  // Each handle stops on its own: "ga" is not polled again after its second answer, although "gb"
  // goes on to a fourth.
  EXPECT_EQ(Count(r, "GET /__api__/sync/list/ga"), 2u);
  EXPECT_EQ(Count(r, "GET /__api__/sync/list/gb"), 4u);
}

TEST_F(SyncCommand, StartAnswers) {
  // Nothing to do for Bioconductor.
  Start("sync-bioc", "[]");
  // The type is matched without regard to case. An empty result list gives this hint in place of
  // the completion line.
  auto r = Run({"sync", "--type=BIOCONDUCTOR"});
  EXPECT_TRUE(
      Printed(r,
              "Nothing to do. For Bioconductor, please either create a repo with '--type=bioconductor' or "
              "create a Bioconductor source before attempting to sync.\n"));
  EXPECT_EQ(r.requests.size(), 1u);

  // More than one result where one is expected.
  Start("sync-pypi", "[" + StartResult("a", "g") + "," + StartResult("b", "h") + "]");
  // PyPI expects a single result, so two are refused rather than the first one being watched and
  // the second ignored.
  EXPECT_TRUE(Failed(Run({"sync", "--type=pypi"}),
                     "method SourceSyncPyPI returned 2 progress results; 1 value expected", false));

  // A start answer that is not JSON is an error; nothing is printed before it.
  Start("sync", "not json");
  r = Run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  // Without waiting: the report only; an existing sync without a handle is not watched either.
  server().SetRoutes({});
  // The routes are cleared first because /sync still answers "not json" from the step above. With
  // --no-wait the POST is the only request and no completion line follows.
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  r = Run({"sync", "--no-wait"});
  EXPECT_TRUE(Printed(r, Started("CRAN", "cran")));
  EXPECT_EQ(r.requests.size(), 1u);
  server().SetRoutes({});
  // With no handle there is nothing to poll, so the completion line follows the report at once and
  // the POST stays the only request.
  Start("sync", "[" + StartResult("cran", "", false) + "]");
  r = Run({"sync"});
  EXPECT_TRUE(Printed(r,
                      "\nFound an existing sync in-progress for source cran; not starting a new one.\nCRAN "
                      "synchronization complete.\n"));
  EXPECT_EQ(r.requests.size(), 1u);
}

// An empty result list for CRAN goes straight to the completion line, unlike Bioconductor's
// "Nothing to do". The pin travels in the body as typed.
TEST_F(SyncCommand, PinOnlyWhenEnabled) {
  Start("sync", "[]");
  auto r = RunWith({"sync", "--pin=2024-01-02"}, {{"VORLAN_PM_CLI_ENABLE_PIN", "1"}});
  EXPECT_TRUE(Printed(r, "CRAN synchronization complete.\n"));
  EXPECT_EQ(RequestLine(Request(r, 0)), R"(POST /__api__/sync {"pin":"2024-01-02","source_name":""})");
  // This run lacks the environment variable, so the same flag that worked above is rejected.
  EXPECT_EQ(Run({"sync", "--pin=2024-01-02"}).status, 1);  // unknown flag
}

// Totals are summed over the records. In the last answer record 1 has 1 of 4 snapshots done and
// record 2 adds 1 done without a total, which gives "2 / 4".
TEST_F(SyncCommand, PypiBarsOnAPipeArePlainLines) {
  const std::string counters =
      R"(,"total_snapshots":4,"done_snapshots":1,"total_inserts":10,"done_inserts":5)";
  Start("sync-pypi", "[" + StartResult("pypi", "gp") + "]");
  Status("gp", {"[" + Stats(1, "running", counters) + "]",
                "[" + Stats(1, "done", counters) + "," + Stats(2, "done", R"(,"done_snapshots":1)") + "]"});
  auto r = Run({"sync", "--type=pypi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 0x1b is the escape character that opens terminal control sequences; output to a pipe must have
  // none.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Only the start, the end and two lines between are pinned down, since how many redraws fall in
  // between depends on timing. The first lines show 0 / 0 because no status has arrived yet.
  EXPECT_TRUE(
      r.out.starts_with(Started("PyPI", "pypi") + "Snapshots for pypi: 0 / 0\nInserts for pypi: 0 / 0\n"))
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("Snapshots for pypi: 2 / 4\n"));
  // The records carry no counters for this bar, so it stays at 0 / 0.
  EXPECT_THAT(r.out, HasSubstr("Transaction inserts for pypi: 0 / 0\n"));
  EXPECT_TRUE(r.out.ends_with("PyPI synchronization complete.\n"));

  // --quiet: no bars.
  r = Run({"sync", "--type=pypi", "--quiet"});
  // Without bars nothing depends on when a redraw happens, so the output can be compared exactly.
  EXPECT_TRUE(Printed(r, Started("PyPI", "pypi") + "PyPI synchronization complete.\n"));
}

// A progress GUID is a path segment: "." or ".." from the server would poll another path.
TEST_F(SyncCommand, DotSegmentGuidEndsTheWaitBeforeAnyStatusRequest) {
  for (std::string guid : {".", ".."}) {
    server().SetRoutes({});
    Start("sync", "[" + StartResult("cran", guid) + "]");
    auto r = Run({"sync"});
    // The GUID is checked after the start report is printed and before a status URL is requested,
    // so the report stays on standard output.
    EXPECT_TRUE(Failed(r, "Invalid sync GUID '" + guid + "': '.' and '..' cannot be used as names.", false,
                       Started("CRAN", "cran")));
    EXPECT_EQ(r.requests.size(), 1u);
  }
}

// The record has snapshot counters like those that produce bars for PyPI, yet the exact output
// leaves no room for one.
TEST_F(SyncCommand, CranNeverShowsBars) {
  Start("sync", "[" + StartResult("cran", "g1") + "]");
  Status("g1", {"[" + Stats(1, "done", R"(,"total_snapshots":4,"done_snapshots":4)") + "]"});
  EXPECT_TRUE(Printed(Run({"sync"}), Started("CRAN", "cran") + "CRAN synchronization complete.\n"));
}

}  // namespace
}  // namespace kelvo::testing
