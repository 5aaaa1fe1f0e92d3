#pragma once
// Command tests in process: the real command tree runs in this process with string streams, a chosen
// terminal state and environment, against the real test server on the socket the configuration names. Same
// fixture as the end-to-end tests (temporary directory, configuration file, server), so a test moves between
// the two by its base class; what only a process shows (exit status of a crash, fatal paths that read the
// process environment, signals, terminals, permissions) stays with the built binary.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "e2e/harness.h"
#include "util/time_zone.h"

namespace kelvo::testing {

// The zone of a rule (kBerlin, say); a test failure (and UTC) when the rule does not read.
TimeZone Zone(const std::string& rule);
// A clock that always shows the instant `unix_sec`.
Clock FixedClock(int64_t unix_sec);

class CommandTest : public E2ETest {
 protected:
  // Runs `kelvo <args>` in process. The environment is BaseEnv() plus `extra` (kUnset removes); standard
  // input reads `stdin_data`; `term` says which streams are terminals.
  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_data = "") {
    return RunWith(args, {}, stdin_data);
  }
  RunResult RunWith(const std::vector<std::string>& args, const Env& extra,
                    const std::string& stdin_data = "", cli::Terminal term = {});
  // Shorter periods for the runs that follow: the client's limit per request, the build command's retry
  // pause and progress period. Unset, the context keeps the tool's own values.
  std::optional<std::chrono::milliseconds> request_limit, build_retry_timeout, progress_interval;
  // The zone and clock of each run's context. Runs are in UTC unless a test sets another zone, so nothing
  // printed depends on the TZ of the process running the tests; an unset clock is the system's.
  TimeZone zone = Zone(kUtc);
  Clock clock;
  // Standard output of the runs that follow takes this many bytes, then fails every write and flush as a
  // full disk does (ENOSPC); what it took is the run's output. Unset, it takes everything.
  std::optional<size_t> out_room;
  // Called on each run's context before the command runs (to shorten its periods, say).
  std::function<void(cli::Context&)> prepare_context;

  // The built binary, for what only a process shows.
  RunResult RunBinary(const std::vector<std::string>& args, const Env& extra = {},
                      const std::string& stdin_data = "") {
    return E2ETest::RunWith(args, extra, stdin_data);
  }
};

// Succeeded, printed exactly `out` on standard output and nothing on standard error.
::testing::AssertionResult Printed(const RunResult& r, const std::string& out);
// Failed with status 1, "Error: <message>\n" on standard error; with `usage`, the usage text follows on
// standard output (only its first line is checked), else standard output is `out`.
::testing::AssertionResult Failed(const RunResult& r, const std::string& message, bool usage,
                                  const std::string& out = "");

}  // namespace kelvo::testing
