#include "config/reload.h"

#include "config/load.h"
#include "platform/signals.h"

namespace kelvo::config {

Reloader::Reloader(std::shared_ptr<Holder> holder, EnvMap env, MessageSink report, Calendar calendar)
    : holder_(std::move(holder)),
      env_(std::move(env)),
      report_(std::move(report)),
      calendar_(std::move(calendar)) {}

Reloader::~Reloader() {
  if (!task_.joinable()) return;
  stopping_ = true;
  platform::StopHangupThread(task_);
}

void Reloader::RegisterReloadCallback(Callback callback) {
  std::lock_guard lock(callbacks_mu_);
  callbacks_.push_back(std::move(callback));
}

Result<void> Reloader::ReloadOnce() {
  auto say = [this](const std::string& text) {
    if (report_) report_(text + "\n");
  };
  auto current = holder_->GetConfig();
  if (!current) {
    say("no configuration");
    return Fail("no configuration");
  }
  std::shared_ptr<Configuration> next;
  const std::string& source = current->SourceFile();
  if (source.empty()) {
    // Built from the defaults alone: there is nothing to read again.
    next = std::make_shared<Configuration>(*current);
    next->touchLastReload();
  } else {
    // Fresh defaults, so that values the file no longer sets go back to them and lists are not read twice.
    // A pipe was drained at start-up: reading it again would give an empty file, so only a file is re-read.
    auto loaded = BuildLoaded(env_, current->GetLogger(), [&](Configuration& cfg) -> Result<void> {
      cfg.touchLastReload();
      if (auto r = loadFromFile(cfg, source, env_, /*allow_pipe=*/false, &calendar_); !r) return r;
      locateEncryptedStrings(cfg);
      return {};
    });
    if (!loaded) {
      say("Error reloading configuration: " + loaded.error().message);
      return std::unexpected(loaded.error());
    }
    next = std::move(*loaded);
  }
  std::shared_ptr<const Configuration> installed = std::move(next);
  holder_->SetConfig(installed);
  std::lock_guard lock(callbacks_mu_);
  for (const auto& cb : callbacks_) std::thread([cb, installed] { cb(installed); }).detach();
  return {};
}

void Reloader::StartOnHangUp() {
  if (task_.joinable()) return;
  task_ = platform::StartHangupThread([this] { (void)ReloadOnce(); }, stopping_);
}

}  // namespace kelvo::config
