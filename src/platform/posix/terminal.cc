/*
 * Answers questions about terminals and reads a line with echo off. ReadLineWithoutEcho keeps the
 * old settings in file-wide state for its signal handler and puts settings and handlers back
 * itself on the normal way out. That state has room for one read, so two must not overlap.
 */
#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace kelvo::platform {
namespace {

// Terminal state to put back if a signal ends the process while echo is off.
termios g_saved_termios;
volatile sig_atomic_t g_termios_fd = -1;

void RestoreTerminalAndReraise(int sig) {
  if (g_termios_fd >= 0) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  // With the default action back in place, the raised signal ends the process as if it had not
  // been caught.
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

}  // namespace

bool IsTerminal(int stream) {
  return ::isatty(stream) == 1;
}

int TerminalWidth(int stream) {
  winsize ws{};
  if (::ioctl(stream, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

Sys<void> ReadLineWithoutEcho(int fd, const std::function<void(char)>& put) {
  termios old{};
  if (tcgetattr(fd, &old) != 0) return std::unexpected(errno);
  g_saved_termios = old;
  // Set after the settings are saved, because the handler takes a descriptor of 0 or more to mean
  // they are valid.
  g_termios_fd = fd;
  struct sigaction handler {
  }, previous[std::size(kEndingSignals)];
  handler.sa_handler = RestoreTerminalAndReraise;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &handler, nullptr);
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  int err = tcsetattr(fd, TCSANOW, &quiet) == 0 ? 0 : errno;

  while (err == 0) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    // End of input finishes the line too, without an error.
    if (n <= 0 || c == '\n') break;
    put(c);
  }
  // Restored while the handlers are still installed, so a signal arriving before this point still
  // brings echo back.
  tcsetattr(fd, TCSANOW, &old);
  g_termios_fd = -1;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
  if (err != 0) return std::unexpected(err);
  return {};
}

void SetUpConsole() {}

}  // namespace kelvo::platform
