/*
 * Runs programs as child processes for the tests and collects their output, exit status and the
 * requests they caused. A run prepares its arguments and environment before forking, then feeds
 * input and drains output in one poll loop until end of file or a deadline, and finally reaps the
 * child, killing its process group if time ran out. Pipes keep stdout and stderr apart, whereas a
 * pseudo-terminal merges them and lets input wait for a prompt. The fixture surrounds this with a
 * temporary directory, a configuration file and a fake server on a Unix socket, which must be
 * listening before a test starts a command.
 */
#include "e2e/harness.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the child needs, built before fork: after fork only async-signal-safe calls are allowed.
struct ExecPlan {
  std::string program;
  // These strings own the bytes that argv and envp point into. Copying a plan would leave the
  // copy's pointers aimed at the original.
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;
  std::optional<uid_t> uid;
  gid_t gid = 0;

  ExecPlan(const std::string& prog, const std::vector<std::string>& args, const Env& env,
           std::optional<uid_t> as_user)
      : program(prog), uid(as_user) {
    argv_store.push_back(prog);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    Env full = env;
    // The child inherits nothing else from the test process, so a run depends only on what the
    // caller passes. A value in env wins over the inherited one, even an empty one.
    for (const char* name : {"PATH", "HOME"}) {
      const char* v = std::getenv(name);
      if (!full.count(name)) full[name] = v ? v : (std::string(name) == "PATH" ? "/usr/bin:/bin" : "/");
    }
    for (const auto& [k, v] : full) env_store.push_back(k + "=" + v);
    // Pointers are taken only once both stores are complete, because a later push_back could move
    // the strings.
    for (auto& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (uid) {
      // The lookup is done here because getpwuid is not async-signal-safe. A user without a passwd
      // entry gets a group id equal to the user id.
      passwd* pw = getpwuid(*uid);
      gid = pw ? pw->pw_gid : static_cast<gid_t>(*uid);
    }
  }

  // Runs in the child; never returns.
  [[noreturn]] void Exec() {
    // Ignored signals stay ignored across execve, and this process ignores SIGPIPE, so without the
    // reset the child would too. The calls for SIGKILL and SIGSTOP simply fail.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    if (uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*uid) != 0)) {
      static const char msg[] = "harness: cannot change user\n";
      [[maybe_unused]] ssize_t n = write(2, msg, sizeof msg - 1);
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    static const char msg[] = "harness: exec failed\n";
    [[maybe_unused]] ssize_t n = write(2, msg, sizeof msg - 1);
    _exit(127);
  }
};

std::string Describe(const std::string& program, const std::vector<std::string>& args) {
  std::string s = program;
  for (const auto& a : args) s += " " + a;
  return s;
}

// Follows the shell's convention: a child killed by SIGSEGV (11) yields 139.
int DecodeStatus(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

// Waits for the child until the deadline; kills its process group then. Returns the decoded status or -1.
int Reap(pid_t pid, Clock::time_point deadline, bool* timed_out) {
  int ws = 0;
  for (;;) {
    // WNOHANG keeps the wait from blocking, so the deadline is checked about every 5 ms.
    pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) return DecodeStatus(ws);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      *timed_out = true;
      // The negative pid reaches the child's own descendants too. The blocking waitpid that
      // follows collects the killed child, so no zombie stays behind.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      return -1;
    }
    usleep(5000);
  }
}

// Never returns a negative number, which poll would take as "wait forever". Fractions are cut off,
// so less than one millisecond counts as expired.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void IgnoreSigpipeOnce() {
  // Writing stdin to a child that has exited must be an error, not the end of the test process.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

RunResult RunProcess(const std::string& program, const std::vector<std::string>& args, const Env& env,
                     const std::string& stdin_data, std::optional<uid_t> as_user,
                     std::chrono::milliseconds timeout) {
  IgnoreSigpipeOnce();
  RunResult res;
  ExecPlan plan(program, args, env, as_user);
  int in[2], out[2], err[2];
  // The close-on-exec flag removes the spare pipe ends at execve, while the copies made by dup2
  // survive. Otherwise the child would hold the write end of its own stdin and never see end of
  // file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return res;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return res;
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    plan.Exec();
  }
  setpgid(pid, pid);  // both sides set it, so a kill of the group cannot race the child's own call
  // The parent has to drop the child's ends, or its reads from stdout and stderr would never reach
  // end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write could deadlock: the parent would wait for the child to read while the child
  // waits for someone to empty its full stdout pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  auto deadline = Clock::now() + timeout;
  size_t written = 0;
  int in_fd = in[1];
  if (stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&res.out, &res.err};
  bool timed_out = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    // A closed stream has descriptor -1, which poll skips, so the array keeps its layout
    // throughout.
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int left = MsLeft(deadline);
    if (left == 0) {
      timed_out = true;
      break;
    }
    if (poll(p, 3, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP has to count as readable: a closed pipe with no data left may report only that,
      // and the read returning 0 is what ends the stream.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that exits without reading its input causes EPIPE here; that just ends the feeding
      // and is no test failure.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {fds[0], fds[1], in_fd})
    if (fd >= 0) close(fd);
  // After a timeout the deadline becomes now, so the child is killed at once. Otherwise a child
  // that has closed its output still gets the remaining time to exit.
  res.status = Reap(pid, timed_out ? Clock::now() : deadline, &timed_out);
  if (timed_out) {
    res.status = -1;
    ADD_FAILURE() << "killed after " << timeout.count() << " ms: " << Describe(program, args) << "\nstdout:\n"
                  << res.out << "\nstderr:\n"
                  << res.err;
  }
  return res;
}

RunResult RunKelvo(const std::vector<std::string>& args, const Env& env, const std::string& stdin_data,
                   std::optional<uid_t> as_user) {
  return RunProcess(KELVO_BIN, args, env, stdin_data, as_user);
}

RunResult RunPty(const std::string& program, const std::vector<std::string>& args, const Env& env,
                 const std::vector<PtyStep>& steps, std::chrono::milliseconds timeout) {
  IgnoreSigpipeOnce();
  RunResult res;
  ExecPlan plan(program, args, env, std::nullopt);
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return res;
  }
  if (pid == 0) plan.Exec();  // forkpty made the child a session leader, so -pid is its group

  auto deadline = Clock::now() + timeout;
  size_t step = 0;
  bool timed_out = false;
  for (;;) {
    // Send every step whose condition holds now.
    while (step < steps.size()) {
      const PtyStep& s = steps[step];
      // The search covers all output so far, not just what came after the previous step, so text
      // already seen satisfies a later step immediately.
      if (!s.wait_for.empty() && res.out.find(s.wait_for) == std::string::npos) break;
      if (s.wait_no_echo) {
        termios t{};
        if (tcgetattr(master, &t) != 0 || (t.c_lflag & ECHO)) break;
      }
      [[maybe_unused]] ssize_t n = write(master, s.send.data(), s.send.size());
      ++step;
    }
    int left = MsLeft(deadline);
    if (left == 0) {
      timed_out = true;
      break;
    }
    bool polling_echo = step < steps.size() && steps[step].wait_no_echo;
    pollfd p{master, POLLIN, 0};
    // Switching echo off produces no output and would not wake poll, so the terminal mode is
    // checked again at least every 20 ms.
    int r = poll(&p, 1, polling_echo ? std::min(left, 20) : left);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      res.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: every holder of the terminal has exited
    }
  }
  close(master);
  res.status = Reap(pid, timed_out ? Clock::now() : deadline, &timed_out);
  if (timed_out) {
    res.status = -1;
    ADD_FAILURE() << "killed after " << timeout.count() << " ms: " << Describe(program, args) << "\noutput:\n"
                  << res.out;
  }
  return res;
}

RunResult RunKelvoPty(const std::vector<std::string>& args, const Env& env,
                      const std::vector<PtyStep>& steps) {
  return RunPty(KELVO_BIN, args, env, steps);
}

RunResult RunKelvoPty(const std::vector<std::string>& args, const Env& env, const std::string& input) {
  return RunKelvoPty(args, env, std::vector<PtyStep>{{"", false, input}});
}

std::string StripCr(std::string s) {
  // The terminal turns each "\n" written by the program into "\r\n"; removing the returns lets
  // tests compare plain lines.
  std::erase(s, '\r');
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void E2ETest::SetUp() {
  char tmpl[] = "/tmp/kelvo-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr) << std::strerror(errno);
  tmp_ = tmpl;
  // Readable by others, so a run as another user reaches the configuration and the socket itself.
  chmod(tmp_.c_str(), 0755);
  ASSERT_EQ(mkdir(sock_dir().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ + "/home").c_str(), 0777), 0);
  // The umask trims the mode given to mkdir, for example 0777 to 0755 under 022, so it is set
  // again to let another user write here.
  chmod((tmp_ + "/home").c_str(), 0777);
  WriteFile("kelvo.gcfg", "[Server]\nSockFileDir = " + sock_dir() + "\n");
  ASSERT_TRUE(server_.StartUnix(sock_path())) << server_.error();
}

void E2ETest::TearDown() {
  server_.Stop();
  // TearDown runs even when SetUp stopped early; an empty tmp_ means no directory was made.
  if (!tmp_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }
}

Env E2ETest::BaseEnv() const {
  return {
      {"VORLAN_PM_CONFIG", config_path()},
      {"HOME", tmp_ + "/home"},
  };
}

// The build tree may sit where other users cannot reach it (a checkout in /root), so runs as another user
// exec a copy in the test's own directory.
std::string E2ETest::BinaryForOtherUsers() {
  std::string copy = tmp_ + "/bin/kelvo";
  if (access(copy.c_str(), X_OK) != 0) {
    std::filesystem::create_directories(tmp_ + "/bin");
    std::filesystem::copy_file(KELVO_BIN, copy, std::filesystem::copy_options::overwrite_existing);
    chmod((tmp_ + "/bin").c_str(), 0755);
    chmod(copy.c_str(), 0755);
  }
  return copy;
}

Env E2ETest::EnvWith(const Env& extra) const {
  Env env = BaseEnv();
  // The value kUnset removes a variable, but ExecPlan fills in PATH and HOME again from the test
  // process when they are absent.
  for (const auto& [k, v] : extra) {
    if (v == kUnset)
      env.erase(k);
    else
      env[k] = v;
  }
  return env;
}

RunResult E2ETest::RunWith(const std::vector<std::string>& args, const Env& extra,
                           const std::string& stdin_data, std::optional<uid_t> as_user) {
  size_t before = server_.Requests().size();
  RunResult r = as_user ? RunProcess(BinaryForOtherUsers(), args, EnvWith(extra), stdin_data, as_user)
                        : RunKelvo(args, EnvWith(extra), stdin_data);
  auto all = server_.Requests();
  // Keeps only the requests of this run: with 2 recorded before and 5 after, the last 3. The min
  // keeps the start in range if the list has become shorter.
  r.requests.assign(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  return r;
}

std::string E2ETest::WriteFile(const std::string& name, const std::string& content) {
  std::filesystem::path p = std::filesystem::path(tmp_) / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  f.close();
  // The stream is closed first so that a failed flush shows up in this check too.
  EXPECT_TRUE(f) << "cannot write " << p;
  chmod(p.c_str(), 0644);
  return p.string();
}

}  // namespace kelvo::testing
