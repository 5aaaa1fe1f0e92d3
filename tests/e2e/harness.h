#pragma once
// End-to-end test helpers: run the real kelvo binary (or any program) as a subprocess with a clean
// environment, and a fixture that gives each test a temporary directory, a configuration file and a test
// server on the tool's socket.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/test_kit.h"
#include "server/test_server.h"

namespace kelvo::testing {

using Env = std::map<std::string, std::string>;

struct RunResult {
  int status = -1;  // exit status; 128+N when killed by signal N; -1 when it could not start or timed out
  std::string out, err;
  std::vector<RecordedRequest>
      requests;  // through the fixtures: what the test server received during the run
};

// The i-th request of a run; a failure and an empty request when the run sent fewer.
inline RecordedRequest Request(const RunResult& r, size_t i) {
  return Request(r.requests, i);
}

constexpr std::chrono::seconds kRunTimeout{30};

// Runs `program` with `args` (argv[0] is added) in a clean environment: exactly `env`, plus PATH and HOME
// from this process when `env` lacks them. Standard input is fed from `stdin_data` and then closed; standard
// output and error are captured separately. With `as_user`, runs under that uid and its primary group (tests
// run as root). A child still running after `timeout` is killed and the current test fails.
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args, const Env& env,
                     const std::string& stdin_data = "", std::optional<uid_t> as_user = {},
                     std::chrono::milliseconds timeout = kRunTimeout);

RunResult RunKelvo(const std::vector<std::string>& args, const Env& env, const std::string& stdin_data = "",
                   std::optional<uid_t> as_user = {});

// Pseudo-terminal runs: the child's stdin, stdout and stderr are one terminal, so the output is merged and
// has the terminal's line ends ("\r\n"); see StripCr.
struct PtyStep {
  std::string wait_for;       // send only after the output so far contains this ("" = no wait)
  bool wait_no_echo = false;  // and only once the terminal has echo turned off (a password prompt is reading)
  std::string send;
};
RunResult RunPty(const std::string& program, const std::vector<std::string>& args, const Env& env,
                 const std::vector<PtyStep>& steps, std::chrono::milliseconds timeout = kRunTimeout);
RunResult RunKelvoPty(const std::vector<std::string>& args, const Env& env,
                      const std::vector<PtyStep>& steps);
// Sends `input` at once.
RunResult RunKelvoPty(const std::vector<std::string>& args, const Env& env, const std::string& input);

std::string StripCr(std::string s);
std::string ReadFile(const std::string& path);

constexpr uid_t kNobody = 65534;

// Time zones by their POSIX rules: the context's zone of a command test (Zone(kBerlin)), or the TZ of a run
// of the binary ({"TZ", kBerlin}), which the C library reads the same way.
inline constexpr const char* kUtc = "UTC0";
inline constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// In E2ETest::RunWith's extra environment: remove the variable instead of setting it.
inline constexpr const char* kUnset = "\x7f-unset";

class E2ETest : public ::testing::Test, public ServerKit {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestServer& server() override { return server_; }
  const std::string& tmp() const { return tmp_; }  // the test's directory (mode 0755)
  std::string sock_dir() const { return tmp_ + "/sock"; }
  std::string sock_path() const { return tmp_ + "/sock/vorlan-pm.sock"; }
  std::string config_path() const { return tmp_ + "/kelvo.gcfg"; }

  // The environment every Run starts from: VORLAN_PM_CONFIG and HOME (<tmp>/home).
  Env BaseEnv() const;

  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_data = "") {
    return RunWith(args, {}, stdin_data);
  }
  // `extra` adds to (or overrides) BaseEnv(); a value of kUnset removes the variable.
  RunResult RunWith(const std::vector<std::string>& args, const Env& extra,
                    const std::string& stdin_data = "", std::optional<uid_t> as_user = {});

  // A copy of the kelvo binary that any user can run.
  std::string BinaryForOtherUsers();
  // BaseEnv() with `extra` applied.
  Env EnvWith(const Env& extra) const;

  // Writes `content` to <tmp>/<name> (parents made) and returns the full path.
  std::string WriteFile(const std::string& name, const std::string& content);

 private:
  std::string tmp_;
  TestServer server_;
};

}  // namespace kelvo::testing
