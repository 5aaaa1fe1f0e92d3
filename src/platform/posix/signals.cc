#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::platform {
namespace {

// While a wait runs, SIGINT and SIGTERM only record themselves and wake the waiting thread through a pipe.
volatile sig_atomic_t g_signal = 0;
std::atomic<int> g_wake_fd{-1};

void OnSignal(int sig) {
  if (g_signal == 0) g_signal = sig;
  int fd = g_wake_fd.load();
  if (fd >= 0) {
    int saved = errno;
    (void)!::write(fd, "s", 1);
    errno = saved;
  }
}

constexpr int kSignals[2] = {SIGINT, SIGTERM};

}  // namespace

struct InterruptWait::State {
  int fds[2] = {-1, -1};
  struct sigaction previous[2];
  ~State() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

Sys<std::unique_ptr<InterruptWait>> InterruptWait::Start() {
  auto s = std::make_unique<State>();
  // pipe2 is Linux's; on macOS pipe and fcntl(FD_CLOEXEC, O_NONBLOCK).
  if (::pipe2(s->fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(errno);
  g_signal = 0;
  g_wake_fd = s->fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < 2; ++i) {
    sigaction(kSignals[i], nullptr, &s->previous[i]);
    // A signal the caller chose to ignore stays ignored.
    if (s->previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
  }
  return std::unique_ptr<InterruptWait>(new InterruptWait(std::move(s)));
}

InterruptWait::InterruptWait(std::unique_ptr<State> s) : s_(std::move(s)) {}

InterruptWait::~InterruptWait() {
  for (size_t i = 0; i < 2; ++i) sigaction(kSignals[i], &s_->previous[i], nullptr);
  g_wake_fd = -1;
}

void InterruptWait::Wake() {
  (void)!::write(s_->fds[1], "w", 1);
}

void InterruptWait::Wait() {
  pollfd p{s_->fds[0], POLLIN, 0};
  if (::poll(&p, 1, -1) > 0) {
    char buf[64];
    while (::read(s_->fds[0], buf, sizeof buf) > 0) {
    }
  }
}

int InterruptWait::Caught() const {
  return g_signal;
}

std::thread StartHangupThread(std::function<void()> on_hangup, const std::atomic<bool>& stopping) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  // The task starts with every signal blocked, so that other signals and their handlers stay with the
  // command's own threads; this thread and every later one keep SIGHUP blocked for sigwait.
  sigset_t all, previous;
  sigfillset(&all);
  if (pthread_sigmask(SIG_BLOCK, &all, &previous) != 0) return {};
  sigaddset(&previous, SIGHUP);
  std::thread task([set, on_hangup = std::move(on_hangup), &stopping] {
    while (!stopping) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0 || sig != SIGHUP || stopping) continue;
      on_hangup();
    }
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return task;
}

void StopHangupThread(std::thread& t) {
  if (!t.joinable()) return;
  // The task waits for SIGHUP alone; one sent to its thread wakes it to see that it is to stop.
  pthread_kill(t.native_handle(), SIGHUP);
  t.join();
}

}  // namespace kelvo::platform
