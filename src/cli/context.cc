#include "cli/context.h"

#include "config/holder.h"
#include "config/load.h"
#include "config/model.h"
#include "config/reader.h"
#include "config/reload.h"
#include "crypto/key_source.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "util/build_info.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::cli {
namespace {

constexpr const char* kDefaultConfigFile = "/etc/vorlan-pm/vorlan-pm.gcfg";

StreamInfo Describe(int fd) {
  StreamInfo s;
  s.is_tty = platform::IsTerminal(fd);
  if (s.is_tty) s.width = platform::TerminalWidth(fd);
  return s;
}

// Both kinds of client carry the tool's version on the client and on its transport.
std::unique_ptr<client::KelvoClient> NewClient(client::TransportOptions opts, client::KelvoClient::Fields f) {
  opts.version = kVersion;
  f.version = kVersion;
  f.transport = client::NewDefaultClient(std::move(opts));
  return std::make_unique<client::KelvoClient>(std::move(f));
}

std::string NotReadable(const std::string& file, const std::string& error) {
  return Sprintf(
      "The configuration file %s is not readable. Please ensure that you have the correct group "
      "membership to read this file. Error: %s\n",
      file.c_str(), error.c_str());
}

}  // namespace

// Only Environment::FromProcess reads the process environment, and only the entry routine calls it.
Environment Environment::FromProcess() {
  std::map<std::string, std::string> vars;
  // The key is read, wiped and removed from the environment by the encryption code itself; no copy of it
  // is kept here.
  for (auto& [name, value] : platform::EnvironmentVariables(crypto::kKeyEnvVar))
    vars.emplace(std::move(name), std::move(value));
  return Environment(std::move(vars));
}

std::string Environment::Get(std::string_view name) const {
  auto it = vars_.find(std::string(name));
  return it == vars_.end() ? "" : it->second;
}

Terminal Terminal::Detect(const Environment& env) {
  Terminal t;
  t.in = Describe(0);
  t.out = Describe(1);
  t.err = Describe(2);
  t.dumb = env.Get("TERM") == "dumb";
  t.no_color = env.IsSet("NO_COLOR");
  return t;
}

void ProgressSink::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  os_ << text;
  os_.flush();
}

namespace detail {

ShownStreams::ShownStreams(std::ostream& out, std::ostream& err, const Terminal& term,
                           std::function<bool()> out_active) {
  if (term.out.is_tty) {
    out_buf = std::make_unique<VisibleControlsBuf>(out.rdbuf(), std::move(out_active));
    out_stream = std::make_unique<std::ostream>(out_buf.get());
  }
  if (term.err.is_tty) {
    err_buf = std::make_unique<VisibleControlsBuf>(err.rdbuf(), [] { return true; });
    err_stream = std::make_unique<std::ostream>(err_buf.get());
  }
}

}  // namespace detail

OutputForm OutputFormOf(std::string_view output_format) {
  return output_format == "json" ? OutputForm::kJson : OutputForm::kHuman;
}

Context::Context(std::ostream& out_, std::ostream& err_, std::istream& in_, int in_fd_, Terminal term_,
                 Environment env_)
    : detail::ShownStreams(out_, err_, term_, [this] { return Form() != OutputForm::kJson; }),
      out(out_stream ? *out_stream : out_),
      err(err_stream ? *err_stream : err_),
      in(in_),
      in_fd(in_fd_),
      term(term_),
      env(std::move(env_)),
      out_progress(out_, term_.CanRedraw(term_.out), term_.out.width),
      err_progress(err_, term_.CanRedraw(term_.err), term_.err.width),
      config_(std::make_shared<config::Holder>()) {}

Context::~Context() = default;

Result<void> Context::FlushOut() {
  out.flush();
  int cause = out_failure ? out_failure() : 0;
  if (out && cause == 0) return {};
  return Fail(SystemError("write", "/dev/stdout", cause != 0 ? cause : EIO));
}

config::MessageSink Context::ConfigNotices() {
  return [this](std::string_view text) { out << text; };
}

Result<void> Context::InitConfig() {
  if (reload_on_hangup && !reloader_) {
    // The reload runs beside the command, whose results may be on standard output (JSON for another program):
    // what it has to say goes to the error stream, whole and serialised with the progress writes.
    reloader_ = std::make_unique<config::Reloader>(
        config_, env.Vars(), [this](std::string_view text) { err_progress.Write(text); },
        config::Calendar{clock, zone});
    reloader_->StartOnHangUp();
  }
  std::string env_value = env.Get("VORLAN_PM_CONFIG");
  bool named = !globals.config_file.empty() || !env_value.empty();
  if (globals.config_file.empty()) globals.config_file = !env_value.empty() ? env_value : kDefaultConfigFile;
  const std::string& file = globals.config_file;
  log::Logger* logger = config_logger ? config_logger : log::DefaultLogger();

  // The file is read once; the syntax check and the load see the same bytes.
  auto text = config::ReadConfigFile(file);
  if (!text) {
    const config::ConfigFileError& e = text.error();
    switch (e.kind) {
      case config::ConfigFileError::Kind::kStatus:
        if (!named) {
          config::InitConfigNoFile(*config_, env.Vars(), logger);
          return {};
        }
        if (e.errnum == ENOENT) {
          return FailFatal(Sprintf(
              "The configuration file %s does not exist. Please specify a valid configuration file with the "
              "--config flag. Alternately, you may use the VORLAN_PM_CONFIG environment variable. If neither "
              "are "
              "specified, this tool will attempt to use the system default /etc/vorlan-pm/vorlan-pm.gcfg",
              file.c_str()));
        }
        if (e.errnum == EACCES) {
          return FailFatal(
              Sprintf("Insufficient permission to open configuration file %s. Please check "
                      "directory and file permissions or specify a different configuration file.",
                      file.c_str()));
        }
        [[fallthrough]];
      case config::ConfigFileError::Kind::kNotAFile:
        return FailFatal(
            Sprintf("Unexpected error opening the configuration file %s: %s", file.c_str(), e.text.c_str()));
      case config::ConfigFileError::Kind::kRead:
        break;
    }
    return FailFatal(NotReadable(file, e.text));
  }

  // A syntax error shows here, with the file's position, before the full load.
  config::Configuration plain;
  if (auto r = config::ReadTextInto(*text, config::Bind(config::ConfigurationModel(), plain), file); !r)
    return FailFatal(NotReadable(file, r.error().message));
  // "30d" in the file or an override counts on the context's clock and zone, as every other date does.
  const config::Calendar calendar{clock, zone};
  if (auto r = config::InitConfigCLIFromText(*config_, file, *text, env.Vars(), logger, &calendar); !r)
    return FailFatal(Sprintf("Error initializing the configuration: %s", r.error().message.c_str()));
  return {};
}

Result<std::shared_ptr<const config::Configuration>> Context::Config() const {
  auto cfg = config_->GetConfig();
  if (!cfg) return Fail("no configuration");
  return cfg;
}

Result<client::KelvoClient*> Context::Client() {
  if (!client_) return MakeClient(false);
  return client_.get();
}

Result<client::KelvoClient*> Context::RemoteCapableClient() {
  if (!client_) return MakeClient(true);
  return client_.get();
}

Result<client::KelvoClient*> Context::MakeClient(bool remote_allowed) {
  // What was printed so far stays before anything the connection reports.
  out.flush();
  std::string address = !globals.address.empty() ? globals.address : env.Get("VORLANPM_ADDRESS");
  if (remote_allowed && !address.empty()) {
    std::string token = env.Get("VORLANPM_TOKEN");
    if (token.empty()) {
      return FailFatal(
          "The VORLANPM_TOKEN environment variable is not set. Please set this variable to use remote "
          "authentication.");
    }
    // The client holds the token for every request: no core dump may keep it.
    platform::KeepOutOfCoreDumps();
    client::TransportOptions opts;
    opts.timeout = request_limit;
    opts.insecure_skip_verify = globals.ssl_skip_verify;
    client::KelvoClient::Fields f;
    f.address = address;
    f.token = token;
    client_ = NewClient(std::move(opts), std::move(f));
    return client_.get();
  }

  // The failure below would ask whether the local service is running, which cannot help on Windows.
  if (remote_allowed && !platform::kLocalServerSocket)
    err << "kelvo on Windows reaches the server only at a remote address: give it with --address or "
           "VORLANPM_ADDRESS.\n";
  auto cfg = Config();
  if (!cfg) return FailFatal(cfg.error().message);
  std::string sock = (*cfg)->Server.GetSockFilePath();
  if (!platform::PathInfo(sock)) {
    return FailFatal(
        "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are "
        "you "
        "using the correct configuration?");
  }
  client::TransportOptions opts;
  opts.timeout = request_limit;
  opts.unix_socket = sock;
  client::KelvoClient::Fields f;
  f.scheme = "http";
  f.host = "unix";
  client_ = NewClient(std::move(opts), std::move(f));
  return client_.get();
}

}  // namespace kelvo::cli
