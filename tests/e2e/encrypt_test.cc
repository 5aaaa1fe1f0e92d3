// `kelvo encrypt` through the real binary: key file creation and checks, the key variable, input handling.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const char kPrompt[] = "Encryption: Enter the plain text value below.";
const char kSetupError[] =
    "Error: Error initializing encryption: Could not initialize encryption key. See "
    "config.Server.EncryptionKeyPath. ";

// Base64 text of an encrypted n-byte value.
std::string PayloadRegex(size_t n) {
  size_t len = 4 * ((40 + n + 2) / 3);
  size_t fill = (3 - (40 + n) % 3) % 3;
  return "[A-Za-z0-9+/]{" + std::to_string(len - fill) + "}={" + std::to_string(fill) + "}";
}

std::string NewKeyNotice(const std::string& path) {
  return "A new KELVO encryption key was created at '" + path +
         "'. Since this key will be used by the KELVO service, please ensure that this file is owned by the "
         "same "
         "user as the KELVO service (usually 'vorlan-pm').\n";
}

// A well-formed stored key: 1024 hex digits.
std::string SomeKeyText() {
  std::string hex;
  for (int i = 0; i < 512; ++i) hex += "0123456789abcdef"[i % 16], hex += "fedcba9876543210"[i % 16];
  return hex;
}

class EncryptTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    data_dir = tmp() + "/data";
    key_path = data_dir + "/vorlan-pm.key";
    ASSERT_EQ(mkdir(data_dir.c_str(), 0700), 0);
    WriteFile("kelvo.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\nDataDir = " + data_dir + "\n");
  }
  void WriteKey(const std::string& text, mode_t mode) {
    WriteFile("data/vorlan-pm.key", text);
    ASSERT_EQ(chmod(key_path.c_str(), mode), 0);
  }
  mode_t KeyMode() {
    struct stat st;
    EXPECT_EQ(lstat(key_path.c_str(), &st), 0);
    return st.st_mode;
  }
  std::string data_dir, key_path;
};

TEST_F(EncryptTest, CreatesKeyFileThenReusesIt) {
  auto r = Run({"encrypt"}, "s3cret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(KeyMode(), S_IFREG | 0600);
  std::string key = ReadFile(key_path);
  EXPECT_THAT(key, MatchesRegex("[0-9a-f]{1024}"));
  // The encrypted text first, then the notice.
  auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_THAT(r.out.substr(0, nl), MatchesRegex(PayloadRegex(6)));
  EXPECT_EQ(r.out.substr(nl + 1), NewKeyNotice(key_path));

  auto again = Run({"encrypt"}, "s3cret\n");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, MatchesRegex(PayloadRegex(6) + "\n"));  // no notice
  EXPECT_NE(again.out.substr(0, nl), r.out.substr(0, nl));       // fresh nonce
  EXPECT_EQ(ReadFile(key_path), key);
}

TEST_F(EncryptTest, KeyPathFromConfiguration) {
  std::string path = tmp() + "/elsewhere.key";
  WriteFile("kelvo.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\nDataDir = " + data_dir +
                              "\nEncryptionKeyPath = " + path + "\n");
  auto r = Run({"encrypt"}, "v\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(NewKeyNotice(path)));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(key_path));
}

TEST_F(EncryptTest, InputForms) {
  WriteKey(SomeKeyText(), 0600);
  struct Case {
    std::string input;
    size_t value_size;
  } cases[] = {
      {"", 0},     // no input at all: the empty value
      {"\n", 0},   // an empty line
      {"abc", 3},  // no line feed at the end
      {"abc\n", 3},
      {"abc\r\n", 4},      // the carriage return is part of the value
      {"abc\nmore\n", 3},  // only the first line
      {"with space \t\n", 12},
  };
  for (const auto& c : cases) {
    auto r = Run({"encrypt"}, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex(PayloadRegex(c.value_size) + "\n")) << c.input;
  }
  EXPECT_EQ(Run({"encrypt"}, "").out.size(), 57u);  // 56 characters and the line feed
}

TEST_F(EncryptTest, KeyFromVariableAlone) {
  auto r = RunWith({"encrypt"}, {{"VORLANPM_ENCRYPTION_KEY", SomeKeyText()}}, "x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex(PayloadRegex(1) + "\n"));
  EXPECT_FALSE(std::filesystem::exists(key_path));
  // An empty variable counts as unset.
  r = RunWith({"encrypt"}, {{"VORLANPM_ENCRYPTION_KEY", ""}}, "x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(key_path));
}

TEST_F(EncryptTest, Refusals) {
  const std::string key = SomeKeyText();
  const std::string dangling = data_dir + "/nowhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Env env;
    std::string error;
  } cases[] = {
      {"mode 0644",
       [&] { WriteKey(key, 0644); },
       {},
       kSetupError + ("Encryption key file '" + key_path + "' must have mode 0600.")},
      {"trailing line feed",
       [&] { WriteKey(key + "\n", 0600); },
       {},
       kSetupError + std::string("Encryption keys must be 512 bytes when decoded")},
      {"not a key",
       [&] { WriteKey(std::string(1024, 'z'), 0600); },
       {},
       kSetupError + std::string("Encryption keys must be 512 bytes when decoded")},
      {"variable and file",
       [&] { WriteKey(key, 0600); },
       {{"VORLANPM_ENCRYPTION_KEY", key}},
       "Error: Error initializing encryption: The VORLANPM_ENCRYPTION_KEY environment variable is set but a "
       "key "
       "file at '" +
           key_path + "' is also present. For consistency, only one is permitted."},
      {"bad variable",
       [] {},
       {{"VORLANPM_ENCRYPTION_KEY", "abc"}},
       "Error: Error initializing encryption: Could not initialize encryption key from the non-empty "
       "VORLANPM_ENCRYPTION_KEY environment variable: Encryption keys must be 512 bytes when decoded"},
      {"dangling link",
       [&] { ASSERT_EQ(symlink(dangling.c_str(), key_path.c_str()), 0); },
       {},
       kSetupError + ("open " + key_path + ": file exists")},
      // Opening a named pipe must not wait for a writer.
      {"named pipe",
       [&] { ASSERT_EQ(mkfifo(key_path.c_str(), 0600), 0); },
       {},
       kSetupError + ("Encryption key file '" + key_path + "' must be a regular file.")},
      {"directory",
       [&] { ASSERT_EQ(mkdir(key_path.c_str(), 0700), 0); },
       {},
       kSetupError + ("Encryption key file '" + key_path + "' must be a regular file.")},
      {"too large",
       [&] { WriteKey(std::string(1 << 20, 'a'), 0600); },
       {},
       kSetupError + ("Encryption key file '" + key_path + "' is too large to hold a key.")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(key_path);
    c.prepare();
    auto r = RunProcess(KELVO_BIN, {"encrypt"}, EnvWith(c.env), "value\n", {}, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.error + "\n") << c.name;
    EXPECT_THAT(r.out, StartsWith("Usage:\n  kelvo encrypt")) << c.name;  // no encrypted text
  }
  EXPECT_FALSE(std::filesystem::exists(dangling));
}

// A crash or SIGQUIT while encrypt holds the key or the value must leave no core dump: the process is made
// not dumpable before it reads either. The kernel shows that on /proc/<pid>/status, which then belongs to
// root instead of the process's user, so the command runs as another user and waits on its input meanwhile.
TEST_F(EncryptTest, NotDumpableOnceTheKeyIsRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chown(data_dir.c_str(), kNobody, kNobody), 0);
  std::string bin = BinaryForOtherUsers();
  std::vector<std::string> env_store;
  for (const auto& [k, v] : BaseEnv()) env_store.push_back(k + "=" + v);
  std::vector<char*> envp, argv = {bin.data(), const_cast<char*>("encrypt"), nullptr};
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (dup2(in[0], 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || setgroups(0, nullptr) != 0 ||
        setgid(kNobody) != 0 || setuid(kNobody) != 0)
      _exit(126);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // The key file is made while the key is set up; the command then waits for the value.
  for (int i = 0; i < 200 && access(key_path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct stat proc;
  bool seen = stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &proc) == 0;
  ASSERT_EQ(write(in[1], "v\n", 2), 2);
  close(in[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(seen);
  EXPECT_EQ(proc.st_uid, 0u) << "the process can still dump core";
}

TEST_F(EncryptTest, TerminalReadsWithoutEcho) {
  auto r = RunKelvoPty({"encrypt"}, BaseEnv(), {{kPrompt, true, "typed-secret\n"}});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string out = StripCr(r.out);
  EXPECT_THAT(out, Not(HasSubstr("typed-secret")));
  EXPECT_THAT(out, MatchesRegex(std::string(kPrompt) + "\n" + PayloadRegex(12) + "\n" +
                                std::regex_replace(NewKeyNotice(key_path), std::regex("[.()]"), "\\$&")));
}

// The terminal must get its echo back however the read ends.
TEST_F(EncryptTest, TerminalEchoRestored) {
  WriteKey(SomeKeyText(), 0600);
  // The shell's trap lets it outlive the interrupt and report the terminal state afterwards.
  const std::string script = "trap 'echo interrupted' INT; \"$0\" encrypt; echo \"status=$?\"; stty -a";
  struct Case {
    const char* name;
    std::string send;
    std::string status;
  } cases[] = {
      {"line", "v\n", "status=0"},
      {"interrupt", "\x03", "status=130"},
  };
  for (const auto& c : cases) {
    auto r = RunPty("/bin/sh", {"-c", script, KELVO_BIN}, BaseEnv(), {{kPrompt, true, c.send}});
    std::string out = StripCr(r.out);
    EXPECT_THAT(out, HasSubstr(c.status + "\n")) << c.name << "\n" << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|[ ;\n])echo( |;|\n)"))) << c.name << "\n" << out;
    EXPECT_FALSE(std::regex_search(out, std::regex("-echo( |;|\n)"))) << c.name << "\n" << out;
  }
}

}  // namespace
}  // namespace kelvo::testing
