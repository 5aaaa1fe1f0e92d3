#pragma once
// Reloading the configuration on the hang-up signal: the file the installed configuration came from is read
// again into fresh defaults and replaces it in its holder (the context's), as a whole. What the reload has to
// say goes to the sink its owner supplies, never straight to a process stream.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "config/holder.h"
#include "config/values.h"

namespace kelvo::config {

class Reloader {
 public:
  using Callback = std::function<void(std::shared_ptr<const Configuration>)>;

  // Reloads into `holder` with the overrides from `env`. `report` gets each problem as one message; once the
  // task runs it is called from the task's thread, so it must be safe beside the command's own writes.
  // Calendar durations count on `calendar`, as at the first load.
  Reloader(std::shared_ptr<Holder> holder, EnvMap env, MessageSink report, Calendar calendar = {});
  // Stops the task, if it runs, and waits for it: nothing reaches `report` afterwards.
  ~Reloader();
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  // Called with the new configuration after each reload, each call in a thread of its own.
  void RegisterReloadCallback(Callback callback);

  // One reload as the task does it. The installed configuration's own file (SourceFile) is read again into
  // fresh defaults; one built from the defaults alone is copied with a new reload time. A problem is
  // reported ("Error reloading configuration: ...") and leaves the installed configuration in place. A pipe
  // cannot be read twice, so a configuration read from one is not reloaded (that is reported).
  Result<void> ReloadOnce();

  // Starts the task that waits for SIGHUP and runs ReloadOnce on each. It blocks SIGHUP in the calling
  // thread, which every thread started later inherits, so it must run before other threads start; SIGHUP
  // stays blocked after the task ends. One task per process: a second one would share the signals.
  void StartOnHangUp();

 private:
  std::shared_ptr<Holder> holder_;
  const EnvMap env_;
  const MessageSink report_;
  const Calendar calendar_;
  std::mutex callbacks_mu_;
  std::vector<Callback> callbacks_;
  std::atomic<bool> stopping_{false};
  std::thread task_;
};

}  // namespace kelvo::config
