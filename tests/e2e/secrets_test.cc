// Commands that hold a secret while they wait for the server leave no core dump behind: a crash or SIGQUIT
// meanwhile would write the secret into it, and other users' debuggers could read it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "commands/package_files.h"
#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

class SecretsTest : public E2ETest {
 protected:
  // Runs the binary with `args` as another user until `server` holds the request it sends, and tells whether
  // the process could still dump core then: the kernel hands /proc/<pid>/status to root once it cannot (as
  // the process's user it stays theirs).
  std::optional<bool> DumpableWhileWaiting(TestServer& server, const std::vector<std::string>& args,
                                           const Env& extra) {
    std::string bin = BinaryForOtherUsers();
    std::vector<std::string> store = {bin};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (const auto& [k, v] : EnvWith(extra)) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    size_t before = server.Requests().size();
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || setgroups(0, nullptr) != 0 ||
          setgid(kNobody) != 0 || setuid(kNobody) != 0)
        _exit(126);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    std::optional<bool> dumpable;
    struct stat proc;
    if (server.WaitForRequests(before + 1, std::chrono::seconds(20)) &&
        stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &proc) == 0)
      dumpable = proc.st_uid == kNobody;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return dumpable;
  }
};

TEST_F(SecretsTest, NotDumpableWhileASecretWaitsForTheServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // The server's socket is root's; the other user may connect to it here.
  ASSERT_EQ(chmod(sock_path().c_str(), 0666), 0);
  std::string key = WriteFile("id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n");
  std::string passphrase = WriteFile("passphrase", "secret words\n");
  TestServer remote;
  ASSERT_TRUE(remote.StartTcp()) << remote.error();
  std::string package = tmp() + "/pkg_1.0.tar.gz";
  MakePackage(package, Pack::kTarGz);
  ASSERT_EQ(chmod(package.c_str(), 0644), 0);

  server().AddRoute(Route{.method = "POST", .path = "/__api__/git-credentials", .hang = true});
  server().AddRoute(Route{.method = "POST", .path = "/__api__/tokens", .hang = true});
  server().AddRoute(Route{.method = "GET", .path = "/__api__/tokens", .hang = true});
  remote.AddRoute(Route{.method = "GET", .path = "/__api__/sources", .hang = true});
  struct Case {
    const char* name;
    TestServer* server;
    std::vector<std::string> args;
    Env extra;
    bool dumpable;
  } cases[] = {
      {"ssh key",
       &server(),
       {"import", "ssh-key", "--name", "k", "--path", key, "--passphrase-path", passphrase},
       {},
       false},
      {"https credential",
       &server(),
       {"import", "https-credential", "--name", "c", "--username", "u", "--password", "pw"},
       {},
       false},
      {"create token", &server(), {"create", "token", "--sources", "a", "--description", "d"}, {}, false},
      {"remote upload",
       &remote,
       {"add", "-a", remote.BaseUrl(), "--source", "local", "--path", package},
       {{"VORLANPM_TOKEN", "tok"}},
       false},
      // A command without a secret keeps the default, which shows that the check can see the difference.
      {"list tokens", &server(), {"list", "tokens"}, {}, true},
  };
  for (const auto& c : cases) {
    auto dumpable = DumpableWhileWaiting(*c.server, c.args, c.extra);
    ASSERT_TRUE(dumpable.has_value()) << c.name << ": the request never came";
    EXPECT_EQ(*dumpable, c.dumpable) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::testing
