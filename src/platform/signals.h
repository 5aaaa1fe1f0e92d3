#pragma once
// Ctrl-C, termination and hang-up.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/system.h"

namespace kelvo::platform {

// While one exists, Ctrl-C and a termination request (SIGINT, SIGTERM; on Windows Ctrl-C, Ctrl-Break and
// closing the console) are recorded instead of ending the process, and wake `Wait`. A signal the process was
// told to ignore stays ignored. One at a time.
class InterruptWait {
 public:
  static Sys<std::unique_ptr<InterruptWait>> Start();
  ~InterruptWait();
  // Wakes `Wait`; safe from any thread.
  void Wake();
  // Until `Wake` or an interruption.
  void Wait();
  // The signal caught (SIGINT 2, SIGTERM 15; Windows events count as these), 0 if none.
  int Caught() const;

  struct State;

 private:
  explicit InterruptWait(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A thread that runs `on_hangup` at each SIGHUP until `stopping` is set and `StopHangupThread` wakes it. The
// signal is blocked in this thread and in every thread started later. Windows has no hang-up: no thread.
std::thread StartHangupThread(std::function<void()> on_hangup, const std::atomic<bool>& stopping);
void StopHangupThread(std::thread& t);

}  // namespace kelvo::platform
