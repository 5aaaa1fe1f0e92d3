// sync drawing its bars in a real terminal (a tmux pane): the screen while a sync runs and after it ends,
// and Ctrl-C or SIGTERM while it waits.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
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
    std::string cmd = "env -i";
    for (const auto& [k, v] : BaseEnv()) cmd += " " + Q(k + "=" + v);
    cmd += " TERM=screen " + Q(KELVO_BIN);
    for (const auto& a : args) cmd += " " + Q(a);
    cmd = "trap : INT; " + cmd + "; echo status=$?; sleep 60";
    Shell(tmux_ + "-f /dev/null new-session -d -s t -x " + std::to_string(width) + " -y 20 " + Q(cmd));
    Shell(tmux_ + "set-option -t t remain-on-exit on");
  }
  // Lines the terminal wrapped are joined unless `raw`.
  std::string Screen(bool raw = false) {
    return Shell(tmux_ + "capture-pane -p " + (raw ? "" : "-J ") + "-t t");
  }
  std::string Format(const std::string& f) { return Shell(tmux_ + "display-message -p -t t " + Q(f)); }
  // Waits until the screen holds `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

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

}  // namespace
}  // namespace kelvo::testing
