#include "commands/harness.h"

#include <sstream>

#include "cli/app.h"
#include "log/logger.h"

namespace kelvo::testing {
namespace {

// What the entry routine sets up once per process; on first use, after every static is initialised.
void PrepareProcess() {
  static const bool ready = [] {
    log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());
    return true;
  }();
  (void)ready;
}

std::string Shown(const std::string& s) {
  return ::testing::PrintToString(s);
}

}  // namespace

RunResult CommandTest::RunWith(const std::vector<std::string>& args, const Env& extra,
                               const std::string& stdin_data, cli::Terminal term) {
  PrepareProcess();
  Env env = EnvWith(extra);
  std::ostringstream out, err;
  std::istringstream in(stdin_data);
  size_t before = server().Requests().size();
  RunResult r;
  {
    cli::Context ctx(out, err, in, -1, term,
                     cli::Environment(std::map<std::string, std::string>(env.begin(), env.end())));
    if (request_limit) ctx.request_limit = *request_limit;
    if (build_retry_timeout) ctx.build_retry_timeout = *build_retry_timeout;
    if (progress_interval) ctx.progress_interval = *progress_interval;
    ctx.zone = zone;
    if (clock) ctx.clock = clock;
    if (prepare_context) prepare_context(ctx);
    r.status = cli::Run(ctx, args);
  }
  r.out = out.str();
  r.err = err.str();
  auto all = server().Requests();
  r.requests.assign(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  return r;
}

TimeZone Zone(const std::string& rule) {
  auto z = TimeZone::FromRule(rule);
  if (z) return *z;
  ADD_FAILURE() << z.error().message;
  return *TimeZone::FromRule(kUtc);
}

Clock FixedClock(int64_t unix_sec) {
  return [unix_sec] { return std::chrono::system_clock::time_point(std::chrono::seconds(unix_sec)); };
}

::testing::AssertionResult Printed(const RunResult& r, const std::string& out) {
  if (r.status == 0 && r.out == out && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected status 0, output " << Shown(out) << " and nothing on standard error; got status "
         << r.status << ", output " << Shown(r.out) << ", standard error " << Shown(r.err);
}

::testing::AssertionResult Failed(const RunResult& r, const std::string& message, bool usage,
                                  const std::string& out) {
  std::string want_err = "Error: " + message + "\n";
  bool out_ok = usage ? r.out.starts_with("Usage:") : r.out == out;
  if (r.status == 1 && r.err == want_err && out_ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected status 1, standard error " << Shown(want_err)
         << (usage ? " and usage on standard output" : ", output " + Shown(out)) << "; got status "
         << r.status << ", output " << Shown(r.out) << ", standard error " << Shown(r.err);
}

}  // namespace kelvo::testing
