/*
 * Runs the tool's command tree inside the test process and hands back what a built binary would
 * have shown: status, both outputs and the requests it caused. A run builds its streams and a
 * context, applies the fixture's optional settings to that context, runs the command, then
 * collects the results. Standard output goes either to a plain string or to a buffer of limited
 * room that imitates a full disk. The matchers at the end compare such a result with the expected
 * text and print both, escaped, when they differ.
 */
#include "commands/harness.h"

#include <algorithm>
#include <cerrno>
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

// An output that takes `room` bytes and then fails, as a disk that fills up.
class FullAfter : public std::streambuf {
 public:
  explicit FullAfter(size_t room) : room_(room) {}
  const std::string& Text() const { return text_; }
  bool Failed() const { return failed_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // The subtraction cannot wrap, since text_ never grows past room_. With room 5 and 3 bytes
    // held, a write of 4 takes 2 and marks the failure; a write of exactly 2 fits and does not.
    size_t take = std::min(static_cast<size_t>(n), room_ - text_.size());
    text_.append(s, take);
    if (take < static_cast<size_t>(n)) failed_ = true;
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type c) override {
    // An eof argument carries no character to store, so it only reports whether an earlier write
    // was cut short.
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // The failure is never reset, so each flush after a cut write fails too.
  int sync() override { return failed_ ? -1 : 0; }

 private:
  size_t room_;
  std::string text_;
  bool failed_ = false;
};

std::string Shown(const std::string& s) {
  return ::testing::PrintToString(s);
}

}  // namespace

RunResult CommandTest::RunWith(const std::vector<std::string>& args, const Env& extra,
                               const std::string& stdin_data, cli::Terminal term) {
  PrepareProcess();
  Env env = EnvWith(extra);
  std::ostringstream out, err;
  std::optional<FullAfter> full;
  std::ostream full_out(nullptr);
  if (out_room) {
    full.emplace(*out_room);
    // Setting a buffer also clears the bad state that a stream built on a null buffer starts in.
    full_out.rdbuf(&*full);
  }
  std::istringstream in(stdin_data);
  // The server's log spans the whole test; this count marks where this run's requests begin.
  size_t before = server().Requests().size();
  RunResult r;
  {
    cli::Context ctx(full ? full_out : out, err, in, -1, term,
                     cli::Environment(std::map<std::string, std::string>(env.begin(), env.end())));
    // A stream buffer reports failure without an errno, so the context gets the cause from here.
    if (full) ctx.out_failure = [&full] { return full->Failed() ? ENOSPC : 0; };
    if (request_limit) ctx.request_limit = *request_limit;
    if (build_retry_timeout) ctx.build_retry_timeout = *build_retry_timeout;
    if (progress_interval) ctx.progress_interval = *progress_interval;
    ctx.zone = zone;
    if (clock) ctx.clock = clock;
    // Comes after the settings above, so a test's hook can override them.
    if (prepare_context) prepare_context(ctx);
    r.status = cli::Run(ctx, args);
  }
  r.out = full ? full->Text() : out.str();
  r.err = err.str();
  auto all = server().Requests();
  // With 3 requests before and 5 now, the last 2 are kept. If the log has become shorter than the
  // mark, min() gives an empty list instead of a start past the end.
  r.requests.assign(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  return r;
}

TimeZone Zone(const std::string& rule) {
  auto z = TimeZone::FromRule(rule);
  if (z) return *z;
  // ADD_FAILURE records the failure without leaving the function, so a zone must still be
  // returned.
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
