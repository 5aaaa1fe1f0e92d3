// encrypt
#include "cli/encrypt.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "crypto/encoding.h"
#include "crypto/key_source.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/terminal.h"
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

Result<std::string> ReadHiddenLine(int fd) {
  std::string line;
  line.reserve(256);
  auto read = platform::ReadLineWithoutEcho(fd, [&](char c) { SecureAppend(line, c); });
  if (!read) {
    crypto::Wipe(line);
    return Fail("read /dev/stdin: " + ErrnoText(read.error(), Initial::kAsWritten));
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
  // No core dump (a crash or SIGQUIT would write the key and the typed value into it) and no debugger of
  // another user.
  platform::KeepOutOfCoreDumps();
  auto cfg = ctx.Config();
  if (!cfg) return Err(cfg);
  auto setup = crypto::SetupEncryption((*cfg)->Server.DataDir, (*cfg)->Server.EncryptionKeyPath);
  if (!setup) return Fail("Error initializing encryption: " + setup.error().message);
  crypto::InstallKey(setup->key);

  int terminal_fd = -1;
  if (ctx.in_fd >= 0) {
    auto st = platform::File::Standard(ctx.in_fd).Info();
    if (!st) return Fail("stat /dev/stdin: " + ErrnoText(st.error(), Initial::kAsWritten));
    // Only a terminal is read without echo; other character devices (/dev/null) are read as streams.
    if (st->kind == platform::FileKind::kCharDevice && ctx.term.in.is_tty) terminal_fd = ctx.in_fd;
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
