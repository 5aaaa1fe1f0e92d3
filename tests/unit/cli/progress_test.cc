// The bar state, the reading of sync status answers and the renderer on a terminal and on a pipe.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/sync.h"
#include "util/utf8.h"

namespace kelvo::cli {
namespace {

using namespace std::chrono_literals;
using Clock = BarState::Clock;

TEST(BarState, TotalOfZeroOrLessTakesTheCurrentCount) {
  BarState b("x: ", false, Clock::now());
  b.SetTotal(10);
  b.SetCurrent(4);
  EXPECT_EQ(b.Counters(), "4 / 10");
  b.SetTotal(0);  // before the new count of the same poll
  b.SetCurrent(7);
  EXPECT_EQ(b.Counters(), "7 / 4");
  b.SetTotal(-3);
  EXPECT_EQ(b.Total(), 7);
}

TEST(BarState, Estimate) {
  auto t0 = Clock::now();
  struct Case {
    std::chrono::nanoseconds elapsed;
    int64_t current, total;
    std::string want;
  } cases[] = {
      {10s, 0, 100, "  0s"},    // nothing done yet
      {10s, 10, 100, "1m30s"},  // 1 s per unit, 90 missing
      {10s, 2, 11, " 45s"},     // 5 s per unit, 9 missing
      {1s, 3, 4, "  0s"},       // 333333333 ns cut to whole seconds
      {3s, 3, 10, "  7s"},     {3600s, 1, 2, "1h0m0s"},
      {2min, 24, 49, "2m5s"},  {10s, 12, 10, "  0s"},  // past the total
  };
  for (const auto& c : cases) {
    BarState b("x: ", true, t0);
    b.SetTotal(c.total);
    b.SetCurrent(c.current);
    EXPECT_EQ(b.Eta(t0 + c.elapsed), c.want) << c.current << "/" << c.total;
  }
}

TEST(BarState, LineFitsTheWidth) {
  auto t0 = Clock::now();
  BarState b("Inserts for pypi: ", true, t0);
  b.SetTotal(4);
  b.SetCurrent(2);
  // 18 + 5 label and counters, 4 + 1 estimate, 3 for the brackets: 10 left for the bar.
  EXPECT_EQ(b.Line(41, t0 + 2s), "Inserts for pypi: 2 / 4 [=====>----]   2s");
  EXPECT_EQ(b.Line(30, t0 + 2s), "Inserts for pypi: 2 / 4   2s");    // too little room for a bar
  EXPECT_EQ(b.Line(10, t0 + 2s), "Inserts fo");                      // cut, never wrapped
  BarState accents("Snapshots for \xC3\xA9t\xC3\xA9: ", false, t0);  // one column each
  EXPECT_EQ(accents.Line(20, t0), "Snapshots for \xC3\xA9t\xC3\xA9: 0");
}

TEST(BarState, WideCharactersTakeTwoColumns) {
  auto t0 = Clock::now();
  // 14 + 2 x 2 + 2 columns of label, 5 of counters: 25 columns in 23 code points.
  BarState b("Snapshots for \xE6\x95\xB0\xE6\x8D\xAE: ", false, t0);
  b.SetTotal(4);
  b.SetCurrent(2);
  EXPECT_EQ(b.Line(35, t0), "Snapshots for \xE6\x95\xB0\xE6\x8D\xAE: 2 / 4 [===>---]");
  EXPECT_EQ(b.Line(16, t0), "Snapshots for \xE6\x95\xB0");
  EXPECT_EQ(b.Line(15, t0), "Snapshots for ");  // a wide character is never cut in half
  for (int width = 1; width <= 40; ++width) EXPECT_LE(utf8::DisplayWidth(b.Line(width, t0)), width) << width;
}

records::SyncStatsRecord Rec(uint64_t id, int64_t total_snap, int64_t done_snap) {
  records::SyncStatsRecord r;
  r.Id = id;
  r.TotalSnapshots = total_snap;
  r.DoneSnapshots = done_snap;
  return r;
}

TEST(SyncStatus, TotalsFromLowestAndHighestId) {
  auto a = Rec(7, 9, 1), b = Rec(3, 4, 2), c = Rec(5, 8, 1);
  a.TotalInserts = 50, a.DoneInserts = 10;  // highest id
  b.TotalInserts = 99, b.DoneInserts = 99;
  a.TotalUpdates = 0, a.DoneUpdates = 0;  // neither above 0: the bar keeps its values
  a.DoneDeletes = 3;                      // done alone is enough
  a.Completed.Valid = true;
  auto r = ReadSyncStatus({a, b, c});
  EXPECT_FALSE(r.finished);  // b and c still run
  EXPECT_TRUE(r.bars[kSnapshotsBar].apply);
  EXPECT_EQ(r.bars[kSnapshotsBar].total, 4);    // the lowest id's total
  EXPECT_EQ(r.bars[kSnapshotsBar].current, 4);  // the sum over all
  EXPECT_EQ(r.bars[kInsertsBar].total, 50);
  EXPECT_EQ(r.bars[kInsertsBar].current, 10);
  EXPECT_TRUE(r.bars[kDeletesBar].apply);
  EXPECT_EQ(r.bars[kDeletesBar].current, 3);
  EXPECT_FALSE(r.bars[kMacrosBar].apply);
  EXPECT_FALSE(r.bars[kUpdatesBar].apply);
  EXPECT_TRUE(r.errors.empty());
}

TEST(SyncStatus, FinishedAndErrors) {
  EXPECT_TRUE(ReadSyncStatus({}).finished);  // no records: nothing to wait for
  EXPECT_FALSE(ReadSyncStatus({}).bars[kSnapshotsBar].apply);
  auto done = Rec(2, 0, 0), failed = Rec(1, 0, 0), later = Rec(3, 0, 0);
  done.Completed.Valid = true;
  failed.Error = {"disk full", true};
  later.Error = {"second", true};
  auto r = ReadSyncStatus({later, done, failed});
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"disk full", "second"}));  // in id order
}

TEST(SyncStatus, Labels) {
  EXPECT_EQ(SyncBarLabels("pypi"),
            (std::array<std::string, kSyncBarCount>{
                "Snapshots for pypi: ", "Inserts for pypi: ", "Delete batches for pypi: ",
                "Transaction inserts for pypi: ", "Updates for pypi: "}));
}

// A display whose timer never fires in the test: only the calls draw.
ProgressDisplay::Options Still() {
  return {1h, 1h};
}

TEST(ProgressDisplay, TerminalRedrawsInPlaceAndRestoresTheCursor) {
  std::ostringstream os;
  ProgressSink sink(os, true, 30);
  {
    ProgressDisplay d(sink, Still());
    auto a = d.Add("A: ", false);
    auto b = d.Add("B\x1b]0;x\x07\n: ", false);  // controls in a label cannot drive the terminal
    d.Set(a, 4, 2);
    d.Remove({b});
    d.Set(a, 4, 4);
    d.Stop();
    d.Set(a, 9, 9);  // after Stop: nothing
  }
  // Remove draws the remaining bar over the two lines and clears what is below; Stop draws the last state
  // and shows the cursor.
  EXPECT_EQ(os.str(),
            "\x1b[?25l\r"
            "A: 2 / 4 [=========>--------]\x1b[K\n\x1b[J"
            "\x1b[1A\r"
            "A: 4 / 4 [==================]\x1b[K\n\x1b[J"
            "\x1b[?25h");
}

// A narrower window wraps each line that no longer fits onto more rows; the next redraw climbs them all and
// draws to the new width. A wider one only widens the bars.
TEST(ProgressDisplay, FollowsTheWindowWidth) {
  std::ostringstream os;
  ProgressSink sink(os, true, 40);
  std::optional<int> resize;
  {
    ProgressDisplay d(sink, Still(), [&] { return std::exchange(resize, std::nullopt); });
    auto a = d.Add("A: ", false);
    d.Add("B: ", false);
    d.Set(a, 4, 2);
    d.Remove({});  // draws: two lines of 39 columns
    resize = 20;
    d.Remove({});  // they took two rows each since
    resize = 30;
    d.Stop();
  }
  EXPECT_EQ(os.str(),
            "\x1b[?25l\r"
            "A: 2 / 4 [==============>-------------]\x1b[K\n"
            "B: 0 / 0 [----------------------------]\x1b[K\n\x1b[J"
            "\x1b[4A\r"
            "\x1b[2KA: 2 / 4 [====>---]\x1b[K\n"
            "\x1b[2KB: 0 / 0 [--------]\x1b[K\n\x1b[J"
            "\x1b[2A\r"
            "\x1b[2KA: 2 / 4 [=========>--------]\x1b[K\n"
            "\x1b[2KB: 0 / 0 [------------------]\x1b[K\n\x1b[J"
            "\x1b[?25h");
}

// Around Ctrl-Z: the cursor goes back to the shell and nothing is drawn; after the process goes on, the bars
// are drawn anew from the cursor's line, below what the shell wrote.
TEST(ProgressDisplay, SuspendGivesTheTerminalBackAndResumeDrawsBelow) {
  std::ostringstream os;
  ProgressSink sink(os, true, 30);
  {
    ProgressDisplay d(sink, Still());
    auto a = d.Add("A: ", false);
    d.Remove({});
    d.Suspend();
    d.Suspend();  // once is enough
    d.Set(a, 4, 4);
    d.Remove({});  // not drawn while suspended
    d.Resume();
    d.Resume();  // no suspension to end: a redraw in place
    d.Suspend();
    d.Stop();  // the cursor is already the shell's
  }
  EXPECT_EQ(os.str(),
            "\x1b[?25l\rA: 0 / 0 [------------------]\x1b[K\n\x1b[J"
            "\x1b[?25h"
            "\x1b[?25l\rA: 4 / 4 [==================]\x1b[K\n\x1b[J"
            "\x1b[1A\rA: 4 / 4 [==================]\x1b[K\n\x1b[J"
            "\x1b[?25h");
}

TEST(ProgressDisplay, TerminalRedrawsOnItsTimer) {
  std::ostringstream os;
  ProgressSink sink(os, true, 40);
  ProgressDisplay d(sink, {5ms, 1h});
  auto a = d.Add("A: ", false);
  d.Set(a, 2, 1);
  std::this_thread::sleep_for(100ms);
  d.Remove({a});
  d.Stop();
  std::string s = os.str();
  EXPECT_NE(s.find("A: 1 / 2"), std::string::npos);
  EXPECT_TRUE(s.ends_with("\x1b[1A\r\x1b[J\x1b[?25h")) << ::testing::PrintToString(s);  // erased at the end
}

TEST(ProgressDisplay, PipeGetsPlainLinesAtMostOncePerInterval) {
  std::ostringstream os;
  ProgressSink sink(os, false, 0);
  ProgressDisplay d(sink, {1ms, 1h});
  auto a = d.Add("Snapshots for pypi: ", false);
  auto b = d.Add("Inserts for pypi: ", true);
  d.Set(a, 4, 1);
  d.Set(a, 4, 2);  // within the interval: only the last values are written, when the bar goes
  d.Set(b, 0, 0);  // unchanged: nothing to write
  std::this_thread::sleep_for(20ms);
  d.Remove({a, b});
  d.Stop();
  EXPECT_EQ(os.str(), "Snapshots for pypi: 0 / 0\nInserts for pypi: 0 / 0\nSnapshots for pypi: 2 / 4\n");
}

TEST(ProgressDisplay, PipeWritesChangesOnceTheIntervalHasPassed) {
  std::ostringstream os;
  ProgressSink sink(os, false, 0);
  ProgressDisplay d(sink, {1ms, 30ms});
  auto a = d.Add("S: ", false);
  d.Set(a, 4, 1);
  std::this_thread::sleep_for(150ms);
  d.Set(a, 4, 3);
  std::this_thread::sleep_for(150ms);
  d.Stop();
  EXPECT_EQ(os.str(), "S: 0 / 0\nS: 1 / 4\nS: 3 / 4\n");
}

// The upload line: nothing at all off a terminal; on one, cut to the width less one column so it never wraps,
// and erased when the upload ends.
TEST(UploadProgress, DrawsOnlyOnATerminalWithinItsWidthAndErasesItself) {
  std::ostringstream pipe;
  ProgressSink plain(pipe, false, 0);
  {
    UploadProgress progress(plain);
    EXPECT_FALSE(progress.Observer());
  }
  EXPECT_EQ(pipe.str(), "");

  std::ostringstream tty;
  ProgressSink live(tty, true, 20);
  {
    UploadProgress progress(live);
    auto observe = progress.Observer();
    ASSERT_TRUE(observe);
    observe(1536, 3 << 20);
    EXPECT_EQ(tty.str(), "\rUploading 1.5 KiB o\x1b[K");
  }
  EXPECT_EQ(tty.str(), "\rUploading 1.5 KiB o\x1b[K\r\x1b[K");
}

}  // namespace
}  // namespace kelvo::cli
