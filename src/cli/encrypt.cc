// encrypt
#include "cli/encrypt.h"

#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "crypto/encoding.h"
#include "crypto/key_source.h"
#include "log/logger.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::cli {
namespace {

// Appends without leaving copies of the secret in released buffers.
void SecureAppend(std::string& s, char c) {
  if (s.size() == s.capacity()) {
    std::string bigger;
    bigger.reserve(s.capacity() * 2 + 64);
    bigger = s;
    crypto::Wipe(s);
    s.swap(bigger);
  }
  s += c;
}

// Terminal state to put back if a signal ends the process while echo is off.
termios g_saved_termios;
volatile sig_atomic_t g_termios_fd = -1;

void RestoreTerminalAndReraise(int sig) {
  if (g_termios_fd >= 0) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

Result<std::string> ReadHiddenLine(int fd) {
  termios old{};
  if (tcgetattr(fd, &old) != 0) return Fail("read /dev/stdin: " + ErrnoText(errno, Initial::kAsWritten));
  g_saved_termios = old;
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

  std::string line;
  line.reserve(256);
  while (err == 0) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0 || c == '\n') break;
    SecureAppend(line, c);
  }
  tcsetattr(fd, TCSANOW, &old);
  g_termios_fd = -1;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
  if (err != 0) {
    crypto::Wipe(line);
    return Fail("read /dev/stdin: " + ErrnoText(err, Initial::kAsWritten));
  }
  return line;
}

Result<std::string> ReadStreamLine(std::istream& in) {
  std::string line;
  line.reserve(256);
  char c;
  errno = 0;
  while (in.get(c)) {
    if (c == '\n') return line;
    SecureAppend(line, c);
  }
  if (in.bad()) {
    int err = errno != 0 ? errno : EIO;
    crypto::Wipe(line);
    return Fail("read /dev/stdin: " + ErrnoText(err, Initial::kAsWritten));
  }
  return line;  // end of input without a line feed
}

Result<void> RunEncrypt(Context& ctx) {
  KeepOutOfCoreDumps();
  auto cfg = ctx.Config();
  if (!cfg) return Err(cfg);
  auto setup = crypto::SetupEncryption((*cfg)->Server.DataDir, (*cfg)->Server.EncryptionKeyPath);
  if (!setup) return Fail("Error initializing encryption: " + setup.error().message);
  crypto::InstallKey(setup->key);

  int terminal_fd = -1;
  if (ctx.in_fd >= 0) {
    struct stat st;
    if (::fstat(ctx.in_fd, &st) != 0)
      return Fail("stat /dev/stdin: " + ErrnoText(errno, Initial::kAsWritten));
    // Only a terminal is read without echo; other character devices (/dev/null) are read as streams.
    if (S_ISCHR(st.st_mode) && ctx.term.in.is_tty) terminal_fd = ctx.in_fd;
    // Unbuffered, so the value is not left behind in the C library's input buffer.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
  }
  if (auto ok = EncryptValue(*setup->key, ctx.in, terminal_fd, ctx.out); !ok) return ok;
  if (setup->created) {
    ctx.out << Sprintf(
        "A new KELVO encryption key was created at '%s'. Since this key will be used by the KELVO "
        "service, please ensure that this file is owned by the same user as the KELVO service "
        "(usually 'vorlan-pm').\n",
        setup->key_path.c_str());
    ctx.out.flush();
  }
  return {};
}

}  // namespace

void KeepOutOfCoreDumps() {
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

Result<void> EncryptValue(const crypto::Key& key, std::istream& in, int terminal_fd, std::ostream& out) {
  Result<std::string> value;
  if (terminal_fd >= 0) {
    out << "Encryption: Enter the plain text value below.\n";
    out.flush();
    value = ReadHiddenLine(terminal_fd);
  } else {
    value = ReadStreamLine(in);
  }
  if (!value) return Err(value);
  auto text = key.EncryptBytes(*value);
  crypto::Wipe(*value);
  if (!text) return Err(text);
  out << *text << '\n';
  out.flush();
  if (!out) return Fail("Encryption: Unexpected length. The output may be incomplete");
  return {};
}

void AddEncryptCommand(const Registration& reg) {
  auto cmd = MakeCommand<NoOptions>(
      "encrypt", "Command to encrypt values to be used in the configuration file.", nullptr,
      [](NoOptions&, Context& ctx, const std::vector<std::string>&) { return RunEncrypt(ctx); });
  cmd->long_text =
      "Command to encrypt values to be used in the configuration file. The key will be written to stdout.";
  cmd->example = "  kelvo encrypt\n";
  reg.root.Add(std::move(cmd));
}

}  // namespace kelvo::cli
