#pragma once
// The one place a command gets everything from: the streams and what they are, the environment, the
// configuration, the client and where progress is drawn. The entry routine builds it for the process; tests
// build it with string streams and a chosen terminal state and run the real command tree in process.
#include <chrono>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/visible_controls.h"
#include "client/kelvo_client.h"
#include "config/configuration.h"
#include "util/error.h"
#include "util/time_zone.h"

namespace kelvo::log {
class Logger;
}  // namespace kelvo::log

namespace kelvo::config {
class Holder;
class Reloader;
}  // namespace kelvo::config

namespace kelvo::cli {

// The process environment as a snapshot; commands read variables only through it.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  static Environment FromProcess();

  // "" when unset.
  std::string Get(std::string_view name) const;
  // Every variable; what the configuration layer reads its overrides from.
  const std::map<std::string, std::string>& Vars() const { return vars_; }
  bool IsSet(std::string_view name) const { return vars_.find(std::string(name)) != vars_.end(); }
  // Set and not empty: how the optional commands are switched on.
  bool Enabled(std::string_view name) const { return !Get(name).empty(); }

 private:
  std::map<std::string, std::string> vars_;
};

// What one standard stream is connected to.
struct StreamInfo {
  bool is_tty = false;
  int width = 0;  // terminal columns; 0 when unknown or not a terminal
};

// The one decision about terminal behaviour: whether a stream may be redrawn in place and coloured.
struct Terminal {
  StreamInfo in, out, err;
  bool dumb = false;      // TERM=dumb
  bool no_color = false;  // NO_COLOR set

  static Terminal Detect(const Environment& env);  // of the process's stdin, stdout and stderr
  bool CanRedraw(const StreamInfo& s) const { return s.is_tty && !dumb; }
};

// A stream that progress is drawn on. Live means a terminal that can be redrawn in place; otherwise progress
// must be plain lines (or nothing). Writes are serialised, so watcher threads can share it.
class ProgressSink {
 public:
  ProgressSink(std::ostream& os, bool live, int width) : os_(os), live_(live), width_(width) {}
  bool Live() const { return live_; }
  int Width() const { return width_; }
  // Writes and flushes under the sink's lock.
  void Write(std::string_view text);

 private:
  std::ostream& os_;
  bool live_;
  int width_;
  std::mutex mu_;
};

// The form results are printed in: JSON only when --output-format is exactly "json", letter case included;
// any other value, a misspelling or empty, means the human form.
enum class OutputForm { kHuman, kJson };
OutputForm OutputFormOf(std::string_view output_format);

// Values of the root command's flags and the remote-capable flags; one command runs per run of the tree.
struct GlobalFlags {
  std::string config_file;
  bool verbose = false;
  std::string output_format = "human";
  OutputForm output_form = OutputForm::kHuman;  // decided when --output-format is parsed
  bool show_version = false;
  std::string address;
  bool ssl_skip_verify = false;
};

namespace detail {
// On a terminal, the streams commands write to show control characters as visible escapes (the results stream
// only in the human form: JSON escapes them itself and stays byte for byte). Built before the Context's
// stream references, which point here or straight at the given streams.
struct ShownStreams {
  ShownStreams(std::ostream& out, std::ostream& err, const Terminal& term, std::function<bool()> out_active);
  std::unique_ptr<VisibleControlsBuf> out_buf, err_buf;
  std::unique_ptr<std::ostream> out_stream, err_stream;
};
}  // namespace detail

class Context : private detail::ShownStreams {
 public:
  // `in_fd` is the descriptor behind `in` when it is the process's standard input (for reading a secret
  // without echo); -1 otherwise.
  Context(std::ostream& out, std::ostream& err, std::istream& in, int in_fd, Terminal term, Environment env);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Results and notices. Text from the server goes only through these.
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  const int in_fd;
  const Terminal term;
  const Environment env;
  GlobalFlags globals;
  // Progress draws with control sequences of its own, so it writes to the given streams directly.
  ProgressSink out_progress;  // results stream (sync bars)
  ProgressSink err_progress;  // notices stream (upload and build progress)

  // How long each request may take in all (the client's overall limit); tests shorten it to show what a
  // server that never answers leads to.
  std::chrono::milliseconds request_limit = std::chrono::minutes(10);
  // The pause after a transient build failure and the period of the build progress dots; tests shorten
  // them, the tool never changes them.
  std::chrono::milliseconds build_retry_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds progress_interval = std::chrono::seconds(60);
  // Waiting on a sync: one status request per handle per poll period, bars redrawn every redraw period, and
  // without a terminal at most one progress line per bar per plain interval. Tests shorten them.
  std::chrono::milliseconds sync_poll_period{500};
  std::chrono::milliseconds progress_redraw{120};
  std::chrono::milliseconds progress_plain_interval{1000};

  // "Now" and the zone times are shown in: the system clock and the C library's local time; tests set both.
  Clock clock = SystemClock();
  TimeZone zone = TimeZone::Local();

  // The cause (an errno value) of the first failed write or flush on the results stream, 0 while none failed;
  // the entry routine hands in its stream buffer's. Unset, a failure shows in the stream's state alone.
  std::function<int()> out_failure;
  // Flushes the results stream. A write or flush that failed, now or before, is an error naming its cause
  // ("write /dev/stdout: no space left on device"): results that never reached their reader.
  Result<void> FlushOut();

  OutputForm Form() const { return globals.output_form; }
  // After a command's own checks have passed, errors print only the "Error: " line.
  void SilenceUsage() { usage_silenced = true; }
  bool usage_silenced = false;

  // Whether InitConfig also starts the task that reloads the configuration on SIGHUP. Only the entry routine
  // sets it: the task takes the process's hang-up signal, which in-process tests leave alone.
  bool reload_on_hangup = false;
  // Whether bars drawn in place on standard output follow the process's terminal: its window size and
  // Ctrl-Z (platform/terminal_events.h). Only the entry routine sets it, for the same reason.
  bool follow_terminal = false;

  // Chooses the configuration file (--config, else VORLAN_PM_CONFIG, else the default path) and installs the
  // configuration in this context's holder, with the overrides from `env`; the parser calls it once before a
  // runnable command's checks. Problems are fatal errors.
  Result<void> InitConfig();
  // The logger the configuration reports through; null: the default logger (standard output).
  log::Logger* config_logger = nullptr;
  // The installed configuration (the latest, after a reload); an error before InitConfig.
  Result<std::shared_ptr<const config::Configuration>> Config() const;
  // Where the configuration's notices go (the plain-text notice of an encrypted value): the output stream.
  config::MessageSink ConfigNotices();

  // The client, created on first use and kept for the rest of the run. Only the remote-capable commands call
  // RemoteCapableClient: it uses --address or VORLANPM_ADDRESS when set, with VORLANPM_TOKEN. Problems in
  // choosing or reaching the server (no token, no socket) are fatal errors.
  Result<client::KelvoClient*> Client();
  Result<client::KelvoClient*> RemoteCapableClient();

 private:
  Result<client::KelvoClient*> MakeClient(bool remote_allowed);
  std::unique_ptr<client::KelvoClient> client_;
  // Shared with the reload task, which replaces the configuration in it.
  std::shared_ptr<config::Holder> config_;
  // Last, so that it is destroyed first: its task writes to err_progress.
  std::unique_ptr<config::Reloader> reloader_;
};

}  // namespace kelvo::cli
