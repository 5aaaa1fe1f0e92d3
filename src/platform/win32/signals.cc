#include "platform/signals.h"

#include <cerrno>
#include <csignal>

#include "platform/win32/wide.h"

namespace kelvo::platform {
namespace {

// While a wait runs, Ctrl-C, Ctrl-Break and closing the console only record themselves (as SIGINT and
// SIGTERM) and wake the waiting thread.
std::atomic<int> g_caught{0};
std::atomic<HANDLE> g_event{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  int sig = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  g_caught.compare_exchange_strong(none, sig);
  if (HANDLE e = g_event.load()) SetEvent(e);
  return TRUE;
}

}  // namespace

struct InterruptWait::State {
  HANDLE event = nullptr;
  ~State() {
    if (event) CloseHandle(event);
  }
};

Sys<std::unique_ptr<InterruptWait>> InterruptWait::Start() {
  auto s = std::make_unique<State>();
  s->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!s->event) return std::unexpected(win32::ErrnoOf(GetLastError()));
  g_caught = 0;
  g_event = s->event;
  // Ctrl-C stays ignored when the process was started with it ignored: the system then calls no handler.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return std::unique_ptr<InterruptWait>(new InterruptWait(std::move(s)));
}

InterruptWait::InterruptWait(std::unique_ptr<State> s) : s_(std::move(s)) {}

InterruptWait::~InterruptWait() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_event = nullptr;
}

void InterruptWait::Wake() {
  SetEvent(s_->event);
}

void InterruptWait::Wait() {
  WaitForSingleObject(s_->event, INFINITE);
}

int InterruptWait::Caught() const {
  return g_caught;
}

std::thread StartHangupThread(std::function<void()>, const std::atomic<bool>&) {
  // Windows sends no hang-up: the configuration is read once.
  return {};
}

void StopHangupThread(std::thread& t) {
  if (t.joinable()) t.join();
}

}  // namespace kelvo::platform
