// sync drawing its bars in a real terminal (a tmux pane): the screen while a sync runs and after it ends,
// Ctrl-C or SIGTERM while it waits, a window that changes size and Ctrl-Z with fg.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string Q(const std::string& s) {  // single-quoted for the shell
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class SyncTerminal : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = "tmux -S " + Q(tmp() + "/tmux.sock") + " ";
    server().AddRoute(Route{.method = "POST",
                            .path = "/__api__/sync-pypi",
                            .status = 200,
                            .body = R"([{"error":"","source_id":1,"source_name":"pypi","progress_guid":"gp",)"
                                    R"("started_new_sync":true}])"});
    server().AddRoute(Route{
        .method = "GET", .path = "/__api__/sync/list/gp", .handler = [this](const RecordedRequest&, int) {
          std::string rec = R"({"id":1,"started":"2024-01-01T00:00:00Z","total_snapshots":4,)"
                            R"("done_snapshots":2,"total_inserts":10,"done_inserts":5)";
          if (finish_) rec += R"(,"completed":"2024-01-01T00:01:00Z")";
          return Reply{.status = 200, .body = "[" + rec + "}]"};
        }});
  }
  void TearDown() override {
    if (!tmux_.empty()) Shell(tmux_ + "kill-server 2>/dev/null");
    E2ETest::TearDown();
  }
  // Starts kelvo in a 60x20 pane under a shell that prints "status=N" and keeps the terminal alive (tmux
  // reports a dead pane's cursor as hidden). The shell catches SIGINT so that Ctrl-C reaches kelvo alone.
  void Start(const std::vector<std::string>& args, int width = 60) {
    StartScript("trap : INT; " + Command(args) + "; echo status=$?; sleep 60", width, 20);
  }
  // The command line that runs kelvo with the fixture's environment.
  std::string Command(const std::vector<std::string>& args) {
    std::string cmd = "env -i";
    for (const auto& [k, v] : BaseEnv()) cmd += " " + Q(k + "=" + v);
    cmd += " TERM=screen " + Q(KELVO_BIN);
    for (const auto& a : args) cmd += " " + Q(a);
    return cmd;
  }
  void StartScript(const std::string& script, int width, int height) {
    Shell(tmux_ + "-f /dev/null new-session -d -s t -x " + std::to_string(width) + " -y " +
          std::to_string(height) + " " + Q(script));
    Shell(tmux_ + "set-option -t t remain-on-exit on");
  }
  // Lines the terminal wrapped are joined unless `raw`. With `history`, the rows that scrolled off the top
  // come first.
  std::string Screen(bool raw = false, bool history = false) {
    return Shell(tmux_ + "capture-pane -p " + (raw ? "" : "-J ") + (history ? "-S - " : "") + "-t t");
  }
  std::string Format(const std::string& f) { return Shell(tmux_ + "display-message -p -t t " + Q(f)); }
  // Waits until the screen holds `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, limit);
  }
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool CursorShown() { return Format("#{cursor_flag}") == "1\n"; }

  std::string tmux_;
  std::atomic<bool> finish_{false};
};

const std::string kStarted =
    "Initiated PyPI synchronization for pypi. Depending on how much data has been previously synchronized, "
    "this "
    "could take a while. Actions will appear in the Vozezez Uzeduzo UI as they are completed.";

TEST_F(SyncTerminal, BarsAreDrawnInPlaceAndGoWhenTheSyncEnds) {
  Start({"sync", "--type=pypi"});
  ASSERT_TRUE(WaitFor("Snapshots for pypi: 2 / 4")) << Screen();
  std::this_thread::sleep_for(300ms);  // a few redraws
  std::string screen = Screen();
  // Five bars, one line each, in place: each label once, no line wider than the pane.
  for (const char* label :
       {"Snapshots for pypi: 2 / 4 [", "Inserts for pypi: 5 / 10 [", "Delete batches for pypi: 0 / 0",
        "Transaction inserts for pypi: 0 / 0", "Updates for pypi: 0 / 0"}) {
    auto at = screen.find(label);
    EXPECT_NE(at, std::string::npos) << label << "\n" << screen;
    EXPECT_EQ(screen.find(label, at + 1), std::string::npos) << label << "\n" << screen;
  }
  EXPECT_EQ(Format("#{cursor_flag}"), "0\n");  // hidden while drawing
  finish_ = true;
  ASSERT_TRUE(WaitFor("status=0")) << Screen();
  screen = Screen();
  // The report stays, the bars are gone, the last line follows the report.
  EXPECT_EQ(screen.find("for pypi: "), std::string::npos) << screen;
  EXPECT_NE(screen.find(kStarted + "\n\nPyPI synchronization complete.\nstatus=0\n"), std::string::npos)
      << screen;
  EXPECT_EQ(Format("#{cursor_flag}"), "1\n");
}

TEST_F(SyncTerminal, NarrowTerminalCutsTheLinesInsteadOfWrapping) {
  Start({"sync", "--type=pypi"}, 20);
  ASSERT_TRUE(WaitFor("Inserts for pypi: 5")) << Screen(true);
  std::this_thread::sleep_for(300ms);
  std::string screen = Screen(true);
  for (const char* line : {"\nSnapshots for pypi:\n", "\nInserts for pypi: 5\n",
                           "\nDelete batches for\n",  // trailing space trimmed by tmux

                           "\nTransaction inserts\n", "\nUpdates for pypi: 0\n"}) {
    auto at = screen.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << screen;
    EXPECT_EQ(screen.find(line, at + 1), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(screen.find("/ 10"), std::string::npos) << screen;  // nothing wrapped onto a line of its own
  finish_ = true;
  ASSERT_TRUE(WaitFor("status=0")) << Screen();
}

TEST_F(SyncTerminal, InterruptEndsTheWaitAndRestoresTheCursor) {
  Start({"sync", "--type=pypi"});
  ASSERT_TRUE(WaitFor("Inserts for pypi: 5 / 10")) << Screen();
  Shell(tmux_ + "send-keys -t t C-c");
  ASSERT_TRUE(WaitFor("status=130")) << Screen();
  EXPECT_EQ(Format("#{cursor_flag}"), "1\n");
  std::string screen = Screen();
  EXPECT_NE(screen.find("Stopped waiting. The synchronization goes on in the Vozezez Uzeduzo server."),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("complete."), std::string::npos) << screen;
}

TEST_F(SyncTerminal, TermEndsTheWaitWith143) {
  // kelvo runs under the pane's shell, which reports the status (tmux may be slow to reap a pane's process).
  Start({"sync", "--type=pypi", "--quiet"});
  ASSERT_TRUE(server().WaitForRequests(2, 10s));  // the start and a first poll
  std::string shell = Format("#{pane_pid}");
  std::string kelvo = Shell("pgrep -P " + shell);
  ASSERT_FALSE(kelvo.empty());
  ::kill(std::stoi(kelvo), SIGTERM);
  ASSERT_TRUE(WaitFor("status=143")) << Screen();
  EXPECT_NE(Screen().find("Stopped waiting."), std::string::npos) << Screen();
}

// The pane's rows as captured, one string each, without the trailing empty rows.
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < screen.size();) {
    size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    rows.push_back(screen.substr(at, end - at));
    at = end + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Whether the screen ends in the five bars of "pypi", whole and once each, every row within `columns`, after
// an empty row and, with `below`, somewhere after the row `below`. Leftovers of an earlier drawing (a bar
// line that wrapped, a second copy) make it false.
bool EndsInBars(const std::string& screen, size_t columns, const std::string& below = "") {
  static const char* const kStarts[] = {"Snapshots for pypi: 2 / 4", "Inserts for pypi: 5 / 10",
                                        "Delete batches for pypi: 0",
                                        "Transaction inserts for pypi:", "Updates for pypi: 0 / 0"};
  auto rows = Rows(screen);
  if (rows.size() < 6) return false;
  size_t first = rows.size() - 5;
  for (size_t i = 0; i < 5; ++i)
    if (!rows[first + i].starts_with(kStarts[i]) || rows[first + i].size() > columns) return false;
  if (!rows[first - 1].empty()) return false;
  size_t from = 0;
  if (!below.empty()) {
    auto it = std::find(rows.begin(), rows.end(), below);
    if (it == rows.end()) return false;
    from = static_cast<size_t>(it - rows.begin());
  }
  for (size_t i = from; i < first; ++i)
    if (rows[i].find("for pypi:") != std::string::npos) return false;
  return true;
}

// A narrower window wraps the drawn lines onto more rows (tmux keeps the cursor's row, so what is above goes
// to the history); the next redraw climbs and clears them all and cuts the bars to the new width. A wider
// window gets wider bars.
TEST_F(SyncTerminal, BarsFollowTheWindowWidth) {
  Start({"sync", "--type=pypi"});
  auto all = [&] { return Screen(true, true); };
  ASSERT_TRUE(WaitUntil([&] { return EndsInBars(all(), 60); })) << all();
  Shell(tmux_ + "resize-window -t t -x 30");
  ASSERT_TRUE(WaitUntil([&] { return Format("#{pane_width}") == "30\n" && EndsInBars(all(), 29); })) << all();
  Shell(tmux_ + "resize-window -t t -x 80");
  ASSERT_TRUE(WaitUntil([&] {
    auto rows = Rows(all());
    return EndsInBars(all(), 79) && rows[rows.size() - 5].size() == 79;
  })) << all();
  finish_ = true;
  ASSERT_TRUE(WaitFor("status=0")) << Screen();
  // Every row of the bars cleared. (When they start on the pane's first row, tmux keeps what is cleared from
  // there in its history.)
  std::string screen = Screen();
  EXPECT_EQ(screen.find("for pypi: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("PyPI synchronization complete.\nstatus=0\n"), std::string::npos) << screen;
}

// Ctrl-Z hands the shell a visible cursor; fg hides it again and draws the bars anew below the shell's lines,
// to the width the window was given while kelvo was stopped (and told nothing).
TEST_F(SyncTerminal, SuspendShowsTheCursorAndFgDrawsTheBarsAgain) {
  if (Shell("command -v bash").empty()) GTEST_SKIP() << "bash is not installed";
  // A shell with job control: kelvo runs as its own job, which Ctrl-Z stops and fg continues.
  std::string script = "set -m; " + Command({"sync", "--type=pypi"}) +
                       "; echo stopped=$?; read line; fg >/dev/null; echo status=$?; sleep 60";
  StartScript("exec bash --norc --noprofile -c " + Q(script), 80, 40);
  ASSERT_TRUE(WaitUntil([&] { return EndsInBars(Screen(true), 79); })) << Screen(true);
  ASSERT_FALSE(CursorShown());
  Shell(tmux_ + "send-keys -t t C-z");
  ASSERT_TRUE(WaitFor("stopped=148")) << Screen();
  // kelvo showed the cursor before it stopped, so before the shell went on.
  EXPECT_TRUE(CursorShown());
  Shell(tmux_ + "resize-window -t t -x 50");
  Shell(tmux_ + "send-keys -t t Enter");
  ASSERT_TRUE(WaitUntil([&] { return !CursorShown() && EndsInBars(Screen(true, true), 49, "stopped=148"); }))
      << Screen(true, true);
  finish_ = true;
  ASSERT_TRUE(WaitFor("status=0")) << Screen();
  EXPECT_TRUE(CursorShown());
  std::string screen = Screen();
  EXPECT_NE(screen.find("stopped=148\n\nPyPI synchronization complete.\nstatus=0\n"), std::string::npos)
      << screen;
}

}  // namespace
}  // namespace kelvo::testing
