#include "platform/terminal_events.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace kelvo::platform {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
constexpr char kSuspend = 'z', kContinued = 'c', kQuit = 'q';

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_width_changed{false};
std::atomic<int> g_event_fd{-1};  // write end of the event pipe while a watch is installed

// One pipe for the life of the process: a handler that loaded the descriptor just before a watch ended must
// never write into a descriptor that was closed and reused since.
struct EventPipe {
  int read_fd = -1, write_fd = -1;
  static const EventPipe* Get() {
    static const EventPipe pipe = [] {
      EventPipe p;
      int fds[2];
      // macOS: pipe(), then fcntl() for FD_CLOEXEC and O_NONBLOCK.
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) p.read_fd = fds[0], p.write_fd = fds[1];
      return p;
    }();
    return pipe.read_fd >= 0 ? &pipe : nullptr;
  }
};

void Notify(char event) {
  int fd = g_event_fd.load();
  if (fd < 0) return;
  int saved = errno;
  (void)!::write(fd, &event, 1);
  errno = saved;
}

void OnWindowChange(int) {
  g_width_changed = true;
}
void OnSuspend(int) {
  Notify(kSuspend);
}
void OnContinue(int) {
  Notify(kContinued);
}

class PosixTerminalWatch final : public TerminalWatch {
 public:
  PosixTerminalWatch(const EventPipe& pipe, TerminalHooks hooks) : pipe_(pipe), hooks_(std::move(hooks)) {
    char stale[64];
    while (::read(pipe_.read_fd, stale, sizeof stale) > 0) {
    }
    g_width_changed = true;
    g_event_fd = pipe_.write_fd;
    thread_ = std::thread([this] { Run(); });
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      int sig = kSignals[i];
      ::sigaction(sig, nullptr, &previous_[i]);
      if (sig == SIGTSTP && previous_[i].sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = sig == SIGWINCH ? OnWindowChange : sig == SIGTSTP ? OnSuspend : OnContinue;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      if (sig == SIGTSTP) suspend_action_ = sa;
      ::sigaction(sig, &sa, nullptr);
      installed_[i] = true;
    }
  }

  ~PosixTerminalWatch() override {
    {
      std::lock_guard lock(mu_);
      for (size_t i = 0; i < std::size(kSignals); ++i)
        if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
      ended_ = true;
    }
    g_event_fd = -1;
    char quit = kQuit;
    (void)!::write(pipe_.write_fd, &quit, 1);
    thread_.join();
  }

 private:
  void Run() {
    for (;;) {
      pollfd p{pipe_.read_fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      char events[16];
      ssize_t n = ::read(pipe_.read_fd, events, sizeof events);
      for (ssize_t i = 0; i < n; ++i) {
        switch (events[i]) {
          case kQuit:
            return;
          case kSuspend:
            if (hooks_.suspend) hooks_.suspend();
            StopProcess();
            Resumed();
            break;
          case kContinued:
            Resumed();
            break;
        }
      }
    }
  }

  void Resumed() {
    // A stopped process is not in the foreground and gets no SIGWINCH: the window may have changed meanwhile.
    g_width_changed = true;
    if (hooks_.resume) hooks_.resume();
  }

  // Stops the process as an unhandled SIGTSTP would, and returns once it goes on.
  void StopProcess() {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(SIGTSTP, &dfl, nullptr);
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);
    std::lock_guard lock(mu_);
    if (!ended_) ::sigaction(SIGTSTP, &suspend_action_, nullptr);
  }

  const EventPipe& pipe_;
  TerminalHooks hooks_;
  std::mutex mu_;  // the dispositions: set by the constructor, the thread around a stop, the destructor
  bool ended_ = false;
  struct sigaction previous_[std::size(kSignals)]{};
  bool installed_[std::size(kSignals)] = {};
  struct sigaction suspend_action_ {};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminalWatch> WatchTerminal(TerminalHooks hooks) {
  const EventPipe* pipe = EventPipe::Get();
  if (!pipe) return nullptr;
  return std::make_unique<PosixTerminalWatch>(*pipe, std::move(hooks));
}

bool WidthChanged() {
  return g_width_changed.exchange(false);
}

}  // namespace kelvo::platform
