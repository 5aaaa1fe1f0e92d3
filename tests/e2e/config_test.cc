// Loading the server's configuration file at start-up, through the real binary.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

const char* kServerVersion = R"({"version":"2024.1.0-7","build_date":""})";
const char* kDefaultPath = "/etc/vorlan-pm/vorlan-pm.gcfg";

class ConfigE2E : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    server().AddJson("GET", "/__api__/status", 200, kServerVersion);
  }
  // Only the file names the socket directory.
  RunResult RunFileOnly(const std::vector<std::string>& args, Env extra = {},
                        std::optional<uid_t> as_user = {}) {
    extra.emplace("VORLANPM_SERVER_SOCKFILEDIR", kUnset);
    return RunWith(args, extra, "", as_user);
  }
  static bool ReachedServer(const RunResult& r) {
    return r.status == 0 && r.out.find("Server Version: 2024.1.0-7") != std::string::npos;
  }
};

std::string NotReadable(const std::string& file, const std::string& error) {
  return "The configuration file " + file +
         " is not readable. Please ensure that you have the correct group membership to read this file. "
         "Error: " +
         error + "\n";
}

TEST_F(ConfigE2E, FileSetsSocketDirectory) {
  auto r = RunFileOnly({"--version"});
  EXPECT_TRUE(ReachedServer(r)) << r.out << r.err;
}

TEST_F(ConfigE2E, EnvironmentOverridesSocketDirectory) {
  WriteFile("kelvo.gcfg", "[Server]\nSockFileDir = /nonexistent/socket/dir\n");
  auto r = RunWith({"--version"}, {{"VORLANPM_SERVER_SOCKFILEDIR", sock_dir()}});
  EXPECT_TRUE(ReachedServer(r)) << r.out << r.err;
  auto without = RunFileOnly({"--version"});
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.out.find("Could not contact"), std::string::npos) << without.out;
}

TEST_F(ConfigE2E, FileChoice) {
  std::string other = WriteFile("other.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\n");
  WriteFile("kelvo.gcfg", "[Server]\nSockFileDir = /nonexistent\n");
  for (const auto& flag : {"-c", "--config"}) {
    auto r = RunFileOnly({flag, other, "--version"});
    EXPECT_TRUE(ReachedServer(r)) << flag << ": " << r.out << r.err;
  }
  auto eq = RunFileOnly({"--config=" + other, "--version"});
  EXPECT_TRUE(ReachedServer(eq)) << eq.out << eq.err;
  // The named file wins over VORLAN_PM_CONFIG even when the variable's file is broken.
  std::string broken = WriteFile("broken.gcfg", "[Server\n");
  auto env = RunFileOnly({"-c", other, "--version"}, {{"VORLAN_PM_CONFIG", broken}});
  EXPECT_TRUE(ReachedServer(env)) << env.out << env.err;
}

TEST_F(ConfigE2E, DefaultsWhenNothingNamedAndNoDefaultFile) {
  struct stat st;
  if (stat(kDefaultPath, &st) == 0) GTEST_SKIP() << kDefaultPath << " exists on this machine";
  auto r = RunFileOnly({"--version"}, {{"VORLAN_PM_CONFIG", kUnset}});
  EXPECT_EQ(r.status, 1);
  // Defaults installed: the default socket directory is tried, and no configuration message appears.
  EXPECT_NE(r.out.find("Could not contact"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("configuration file"), std::string::npos) << r.out;
}

TEST_F(ConfigE2E, FatalMessages) {
  std::string missing = tmp() + "/missing.gcfg";
  std::string syntax = WriteFile("syntax.gcfg", "[Server]\nSockFileDir = \"" + sock_dir() + "\n");
  std::string unknown = WriteFile("unknown.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\nBogus = 1\n");
  std::string section = WriteFile("section.gcfg", "[Nowhere]\nx = 1\n");
  std::string badvalue = WriteFile("badvalue.gcfg", "[Server]\nReadTimeout = 5\n");
  std::string good = WriteFile("good.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string out;
  } cases[] = {
      {"missing",
       {"-c", missing, "--version"},
       {},
       "The configuration file " + missing +
           " does not exist. Please specify a valid configuration file with the --config flag. Alternately, "
           "you may "
           "use the VORLAN_PM_CONFIG environment variable. If neither are specified, this tool will attempt "
           "to use "
           "the system default /etc/vorlan-pm/vorlan-pm.gcfg\n"},
      {"missing through the variable",
       {"--version"},
       {{"VORLAN_PM_CONFIG", missing}},
       "The configuration file " + missing +
           " does not exist. Please specify a valid configuration file with the --config flag. Alternately, "
           "you may "
           "use the VORLAN_PM_CONFIG environment variable. If neither are specified, this tool will attempt "
           "to use "
           "the system default /etc/vorlan-pm/vorlan-pm.gcfg\n"},
      {"other status error",
       {"-c", good + "/x", "--version"},
       {},
       "Unexpected error opening the configuration file " + good + "/x: stat " + good +
           "/x: not a directory\n"},
      {"syntax error",
       {"-c", syntax, "--version"},
       {},
       NotReadable(syntax, syntax + ":2:15: string not terminated")},
      {"unknown key",
       {"-c", unknown, "--version"},
       {},
       NotReadable(unknown, "warning:\ncan't store data at section \"Server\", variable \"Bogus\"\n")},
      {"unknown section",
       {"-c", section, "--version"},
       {},
       NotReadable(
           section,
           "warnings:\ncan't store data at section \"Nowhere\"\ncan't store data at section \"Nowhere\"\n"
           "can't store data at section \"Nowhere\"\ncan't store data at section \"Nowhere\"\n")},
      {"bad value",
       {"-c", badvalue, "--version"},
       {},
       NotReadable(badvalue,
                   "time: missing unit in duration \"5\" at section \"Server\", variable \"ReadTimeout\"")},
      {"bad override",
       {"-c", good, "--version"},
       {{"VORLANPM_SERVER_HIDEVERSION", "maybe"}},
       "Error initializing the configuration: Could not load configuration file " + good +
           ". failed to parse bool `maybe`\n"},
  };
  for (const auto& c : cases) {
    auto r = RunFileOnly(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_TRUE(server().Requests().empty()) << c.name;
  }
}

TEST_F(ConfigE2E, PermissionMessages) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // A file in a directory the user cannot search: the status query itself is refused.
  std::string closed = WriteFile("closed/kelvo.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\n");
  chmod((tmp() + "/closed").c_str(), 0700);
  auto denied = RunFileOnly({"-c", closed, "--version"}, {}, kNobody);
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.out,
            "Insufficient permission to open configuration file " + closed +
                ". Please check directory and file permissions or specify a different configuration "
                "file.\n");
  // A file the user can see but not read fails at the pre-check.
  std::string secret = WriteFile("secret.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\n");
  chmod(secret.c_str(), 0600);
  auto unreadable = RunFileOnly({"-c", secret, "--version"}, {}, kNobody);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, NotReadable(secret, "open " + secret + ": permission denied"));
}

TEST_F(ConfigE2E, RealisticFileLoadsCleanly) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/unit/config/testdata/realistic.gcfg");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  text = std::regex_replace(text, std::regex("SockFileDir = [^\n]*"), "SockFileDir = " + sock_dir());
  std::string file = WriteFile("realistic.gcfg", text);
  auto r = RunFileOnly({"-c", file, "--version"});
  EXPECT_TRUE(ReachedServer(r)) << r.out << r.err;
}

// The file is read once, so a pipe works as configuration file; the syntax check and the load see the same
// bytes.
TEST_F(ConfigE2E, PipesAreReadOnce) {
  std::string config = "[Server]\nSockFileDir = " + sock_dir() + "\n";
  // Process substitution: the path is /dev/fd/N, a pipe the process was given.
  auto substituted = RunProcess(
      "/bin/bash", {"-c", R"(exec "$0" --config <(printf '%s' "$1") --version)", KELVO_BIN, config},
      EnvWith({{"VORLANPM_SERVER_SOCKFILEDIR", kUnset}}));
  EXPECT_TRUE(ReachedServer(substituted)) << substituted.out << substituted.err;
  auto piped = RunWith({"-c", "/dev/stdin", "--version"}, {{"VORLANPM_SERVER_SOCKFILEDIR", kUnset}}, config);
  EXPECT_TRUE(ReachedServer(piped)) << piped.out << piped.err;
  // A syntax error in a pipe is still shown with its position.
  auto broken = RunWith({"-c", "/dev/stdin", "--version"}, {}, "[Server\n");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out,
            NotReadable("/dev/stdin", "/dev/stdin:1:8: expected subsection name or right bracket"));
}

// What is not a regular file, nor a pipe the process was given, is refused at once, before anything opens or
// reads it: a named pipe would wait for a writer that may never come, a device could be read without end.
TEST_F(ConfigE2E, RefusesWhatIsNotAFile) {
  std::string fifo = tmp() + "/fifo.gcfg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string file, what;
  } cases[] = {
      {fifo, "a named pipe"},
      {"/dev/null", "a character device"},
      {"/dev/zero", "a character device"},
      {sock_path(), "a socket"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(KELVO_BIN, {"-c", c.file, "--version"}, EnvWith({}), "", {}, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "Unexpected error opening the configuration file " + c.file + ": " + c.file + " is " +
                         c.what + ", not a regular file\n");
  }
  EXPECT_TRUE(server().Requests().empty());
}

// Hang-up signals arrive while a command waits for the server. The reload reads the file the command uses,
// never a file or an option found among the arguments, and reports on standard error: the results on standard
// output stay valid JSON.
TEST_F(ConfigE2E, HangUpNeverWritesIntoResults) {
  std::string good = "[Server]\nSockFileDir = " + sock_dir() + "\n";
  std::string used = WriteFile("used.gcfg", good);
  std::string pid_file = tmp() + "/pid";
  const std::string repo =
      R"({"id":1,"name":"x","created":"2021-01-01T00:00:00Z","description":"","type":"R"})";
  // While the command waits: the file goes bad, the command gets hang-ups and the reload has time to run.
  auto hang_up = [&](std::string body) {
    return [=](const RecordedRequest&, int) {
      std::ofstream(used) << "[Server]\nNope = 1\n";
      pid_t pid = std::stoi(ReadFile(pid_file));
      for (int i = 0; i < 3; ++i) {
        kill(pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return Reply{.headers = {{"Content-Type", "application/json"}}, .body = body};
    };
  };
  server().AddRoute(Route{.method = "GET", .path = "/__api__/repos", .handler = hang_up("[" + repo + "]")});
  server().AddRoute(Route{.method = "POST", .path = "/__api__/repos", .handler = hang_up(repo)});
  const std::vector<std::vector<std::string>> commands = {
      {"-o", "json", "list", "repos"},
      // A value that looks like the server's option names no file.
      {"-o", "json", "create", "repo", "--name", "x", "--description", "--config=/nonexistent"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[3]);
    std::ofstream(used) << good;
    // The shell's process becomes kelvo, so the pid it writes is kelvo's.
    std::vector<std::string> args = {"-c", R"(echo $$ > "$0"; exec "$@")", pid_file, KELVO_BIN, "-c", used};
    args.insert(args.end(), command.begin(), command.end());
    auto r = RunProcess("/bin/sh", args, EnvWith({}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    EXPECT_TRUE(r.err.starts_with("Error reloading configuration: Could not load configuration file " + used +
                                  ". warning:\ncan't store data at section \"Server\", variable \"Nope\"\n"))
        << r.err;
  }
}

// A directory is a file that cannot be read, however it was named, and is never opened.
TEST_F(ConfigE2E, DirectoryIsNotReadable) {
  std::string dir = tmp() + "/adir";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const auto& r :
       {RunFileOnly({"-c", dir, "--version"}), RunFileOnly({"--version"}, {{"VORLAN_PM_CONFIG", dir}})}) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, NotReadable(dir, "read " + dir + ": is a directory"));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(server().Requests().empty());
}

// Hostile files end with one clear message and status 1: no crash, no hang.
TEST_F(ConfigE2E, BadInput) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 256);
  std::string binary_file = WriteFile("binary.gcfg", binary);
  std::string long_line = WriteFile("longline.gcfg", "[Server]\nAddress = " + std::string(1 << 20, 'a') +
                                                         "\n" + std::string(1 << 20, 'b') + " x\n");
  std::string quote = WriteFile("quote.gcfg", "[Server]\nAddress = \"https://example.org");
  std::string huge = tmp() + "/huge.gcfg";
  {
    std::ofstream f(huge, std::ios::binary);
    std::string block = "# filler comment line for a very large configuration file\n";
    while (block.size() < (1 << 20)) block += block;
    for (int i = 0; i < 100; ++i) f << block;
  }
  chmod(huge.c_str(), 0644);
  struct Case {
    std::string file;
    std::string error_start;
  } cases[] = {
      {binary_file, binary_file + ":1:1: illegal character NUL"},
      {long_line, long_line + ":3:1048578: expected '='"},
      {quote, quote + ":2:11: string not terminated"},
      {huge, "read " + huge + ": file too large for a configuration file"},
  };
  for (const auto& c : cases) {
    auto r = RunFileOnly({"-c", c.file, "--version"});
    EXPECT_EQ(r.status, 1) << c.file;
    std::string prefix = "The configuration file " + c.file +
                         " is not readable. Please ensure that you have the "
                         "correct group membership to read this file. Error: " +
                         c.error_start;
    EXPECT_TRUE(r.out.starts_with(prefix)) << r.out.substr(0, 400);
  }
  // An empty file is a valid configuration with nothing set: the built-in defaults apply.
  std::string empty = WriteFile("empty.gcfg", "");
  auto r = RunFileOnly({"-c", empty, "--version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Could not contact"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelvo::testing
