// kelvo-trial-server as a process: what it makes is private whatever the umask, the directories and state
// files it refuses, its usage, and what it leaves behind. Run as root, the server is started as "nobody", so
// that files of another user and unreadable files exist for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/trial_files.h"

namespace kelvo::trial {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

class TrialServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvo-trial-server-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    work_ = tmpl;
    Own(work_);
  }
  void TearDown() override {
    Stop();
    fs::remove_all(work_);
  }

  // Files the test makes belong to the user the server runs as.
  void Own(const std::string& path) {
    if (runner_ != ::geteuid()) {
      ASSERT_EQ(::lchown(path.c_str(), runner_, runner_), 0) << path;
    }
  }
  void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    Own(path);
  }

  // Starts the server; true once it printed "ready", false when it exited first (see status_, err()).
  bool Start(std::vector<std::string> args, mode_t umask_value = 022) {
    std::string out = work_ + "/out", err = work_ + "/err";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::umask(umask_value);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
          e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (runner_ != ::geteuid() && (::setgid(runner_) != 0 || ::setuid(runner_) != 0)) ::_exit(99);
      std::vector<char*> argv{const_cast<char*>(KELVO_TRIAL_SERVER_BIN)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(98);
    }
    for (int i = 0; i < 400; ++i) {
      if (ReadText(out).find("ready") != std::string::npos) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "no ready: " << this->err();
    return false;
  }
  int Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  int ExitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  std::string err() const { return ReadText(work_ + "/err"); }
  std::string out() const { return ReadText(work_ + "/out"); }

  uid_t runner_ = ::geteuid() == 0 ? 65534 : ::geteuid();
  std::string work_;
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST_F(TrialServerTest, HelpPrintsUsage) {
  ASSERT_FALSE(Start({"--help"}));
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_TRUE(out().starts_with("usage: kelvo-trial-server --dir DIR")) << out();
  EXPECT_EQ(err(), "");
}

// Under umask 000 everything it makes is still its user's alone; the HTTPS files go at the stop.
TEST_F(TrialServerTest, EverythingItMakesIsPrivate) {
  std::string dir = work_ + "/a/b", state = work_ + "/state.json", record = work_ + "/record.jsonl";
  ASSERT_TRUE(Start({"--dir", dir, "--https", "0", "--state", state, "--record", record}, 0)) << err();
  for (const std::string& p : {work_ + "/a", dir, dir + "/data"}) EXPECT_EQ(ModeOf(p), 0700u) << p;
  for (const std::string& p :
       {dir + "/vorlan-pm.gcfg", dir + "/https-address", dir + "/https-cert.pem", record})
    EXPECT_EQ(ModeOf(p), 0600u) << p;
  EXPECT_EQ(ModeOf(dir + "/vorlan-pm.sock") & 077, 0u);
  EXPECT_EQ(Stop(), 0) << err();
  EXPECT_EQ(ModeOf(state), 0600u);
  EXPECT_TRUE(ReadText(state).find("\"format\": \"kelvo-trial-state\"") != std::string::npos);
  for (const char* gone : {"/https-address", "/https-cert.pem", "/vorlan-pm.sock"})
    EXPECT_FALSE(fs::exists(dir + gone)) << gone;
}

TEST_F(TrialServerTest, RefusesADirectoryOthersCanWriteOrOwn) {
  std::string open_dir = work_ + "/open";
  fs::create_directory(open_dir);
  Own(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  ASSERT_FALSE(Start({"--dir", open_dir}));
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_NE(err().find(open_dir + " can be written by other users"), std::string::npos) << err();
  EXPECT_FALSE(fs::exists(open_dir + "/vorlan-pm.gcfg"));

  if (runner_ == ::geteuid()) GTEST_SKIP() << "needs root to make a directory of another user's";
  std::string foreign = work_ + "/foreign";
  fs::create_directory(foreign);  // root's
  ::chmod(foreign.c_str(), 0755);
  ASSERT_FALSE(Start({"--dir", foreign}));
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_NE(err().find(foreign + " belongs to another user"), std::string::npos) << err();
}

// A state it could not save, or one it cannot load, stops it before it serves; the file is left as it was.
TEST_F(TrialServerTest, RefusesAStateItCannotUse) {
  std::string dir = work_ + "/d";
  std::string older = work_ + "/older.json", foreign = work_ + "/foreign.json",
              locked = work_ + "/locked.json";
  Write(older, R"({"next_id":9,"next_tx":6700,"packages":[[1,2,3,4,5,"a","1.0","","x",1,2]]})");
  Write(foreign, "[1, 2, 3]\n");
  Write(locked, "{}");
  ::chmod(locked.c_str(), 0);
  struct Case {
    std::string state, message;
  };
  const Case cases[] = {
      {work_ + "/missing/state.json",
       "cannot write state file " + work_ + "/missing/state.json: no such file"},
      {older, "state file " + older + ": a state file of an older kelvo-trial-server"},
      {foreign, "state file " + foreign + ": not a kelvo-trial-server state file"},
      {locked, "cannot read state file " + locked + ": permission denied"},
  };
  for (const auto& c : cases) {
    std::string before = c.state == locked ? "" : ReadText(c.state);
    ASSERT_FALSE(Start({"--dir", dir, "--state", c.state})) << c.state;
    EXPECT_EQ(ExitStatus(), 1);
    EXPECT_NE(err().find(c.message), std::string::npos) << err();
    if (c.state != locked) {
      EXPECT_EQ(ReadText(c.state), before);
    }
  }
}

// The save goes through a fresh file, never through a link planted at a name it would use.
TEST(TrialFilesTest, SaveNeverWritesThroughALink) {
  char tmpl[] = "/tmp/kelvo-trial-files-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, state = dir + "/state.json", victim = dir + "/victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, state + ".tmp");
  std::string why;
  ASSERT_TRUE(WritePrivateFile(state, "{}\n", &why)) << why;
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(state));
  EXPECT_EQ(ReadText(state), "{}\n");
  EXPECT_EQ(ModeOf(state), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);  // no temporary left behind
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvo::trial
