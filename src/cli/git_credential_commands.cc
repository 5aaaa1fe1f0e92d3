// import, import ssh-key, import https-credential, list git-credentials, list ssh-keys.
//
// Key texts, passphrases and passwords go to the server as read or typed (the server encrypts them) and are
// never written anywhere else: no message of this file carries one.
#include <cerrno>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "platform/file.h"
#include "platform/process.h"
#include "util/strings.h"
#include "util/system_error.h"
#include "util/utf8.h"

namespace kelvo::cli {
namespace {

// Far above any SSH key or passphrase; a wrong path (a disk image, a log) is refused instead of read whole.
constexpr size_t kMaxSecretFileBytes = 1 << 20;

// The whole file as text. `what` names the file in the size message ("a key file").
Result<std::string> ReadSecretFile(const std::string& path, const char* what) {
  auto file = platform::File::Open(path);
  if (!file) return Fail(SystemError("open", path, file.error()));
  auto too_large = [&] {
    return Fail(
        Sprintf("read %s: too large for %s (more than %zu bytes)", path.c_str(), what, kMaxSecretFileBytes));
  };
  if (auto st = file->Info();
      st && st->kind == platform::FileKind::kRegular && st->size > kMaxSecretFileBytes)
    return too_large();
  std::string data;
  char buf[16384];
  while (true) {
    auto n = file->Read(buf, sizeof buf);
    if (!n) return Fail(SystemError("read", path, n.error()));
    if (*n == 0) break;
    data.append(buf, *n);
    // Pipes and devices have no size to check first.
    if (data.size() > kMaxSecretFileBytes) return too_large();
  }
  (void)file->Close();
  // JSON carries text only: binary content would reach the server altered.
  if (data.find('\0') != std::string::npos || !utf8::IsValid(data))
    return Fail(Sprintf("read %s: not a text file", path.c_str()));
  return data;
}

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Without leading and trailing white space, Unicode's included (a no-break space copied from a web page).
std::string TrimWhiteSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t n = utf8::DecodeValid(s, begin, &cp);
    if (n == 0 || !IsWhiteSpace(cp)) break;
    begin += n;
  }
  // The last white-space run: decode forwards, remembering where the current run started.
  size_t end = s.size(), run = std::string_view::npos;
  for (size_t i = begin; i < s.size();) {
    char32_t cp;
    size_t n = utf8::DecodeValid(s, i, &cp);
    if (n != 0 && IsWhiteSpace(cp)) {
      if (run == std::string_view::npos) run = i;
    } else {
      run = std::string_view::npos;
    }
    i += n ? n : 1;
  }
  if (run != std::string_view::npos) end = run;
  return std::string(s.substr(begin, end - begin));
}

// import, import ssh-key.

struct ImportOptions {
  std::string entityName;  // --name, shared with the subcommands
};

struct SshKeyOptions {
  std::string keyPath, sshPassphrasePath;
};

Result<void> ImportSshKey(const ImportOptions& shared, const SshKeyOptions& o, Context& ctx,
                          bool deprecated_form) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  if (shared.entityName.empty() || o.keyPath.empty())
    return Fail("The import command requires both the --name and the --path flags.");
  if (deprecated_form)
    ctx.err << "The 'kelvo import' command without a subcommand (ssh-key or https-credential) is deprecated "
               "and may "
               "be removed in a future KELVO version.\n";
  // The key and the passphrase stay in memory until the server has answered: no core dump may keep them.
  platform::KeepOutOfCoreDumps();
  auto key = ReadSecretFile(o.keyPath, "a key file");
  if (!key) return Fail("Unable to read key: " + key.error().message);
  std::string passphrase;
  if (!o.sshPassphrasePath.empty()) {
    auto text = ReadSecretFile(o.sshPassphrasePath, "a passphrase file");
    if (!text) return Fail("Unable to read passphrase: " + text.error().message);
    passphrase = TrimWhiteSpace(*text);
  }
  auto created = (*connected)->GitCredentialCreate({shared.entityName, *key, passphrase, "ssh"});
  if (!created)
    return Fail((deprecated_form ? "Unable to import key: " : "Unable to import SSH key: ") +
                created.error().message);
  ctx.out << "Key '" << shared.entityName << "' imported.\n";
  return {};
}

// import https-credential.

struct HttpsCredentialOptions {
  std::string userName, passwordOrPat;
};

Result<void> ImportHttpsCredential(const ImportOptions& shared, const HttpsCredentialOptions& o,
                                   Context& ctx) {
  // The password stays in memory until the server has answered: no core dump may keep it.
  platform::KeepOutOfCoreDumps();
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  if (shared.entityName.empty()) return Fail("the --name flag to import https-credential can't be empty");
  if (o.userName.empty()) return Fail("the --username flag to import https-credential can't be empty");
  if (o.passwordOrPat.empty()) return Fail("the --password flag to import https-credential can't be empty");
  // Checked here rather than by the flag parser, whose message would quote the value.
  if (!utf8::IsValid(o.passwordOrPat))
    return Fail("the --password flag to import https-credential must be valid UTF-8 text");
  auto created = (*connected)
                     ->GitCredentialCreate({shared.entityName, TrimWhiteSpace(o.userName),
                                            TrimWhiteSpace(o.passwordOrPat), "https"});
  if (!created) return Fail("Unable to import HTTPS credential: " + created.error().message);
  ctx.out << "HTTPS credential '" << shared.entityName << "' imported.\n";
  return {};
}

// list git-credentials, list ssh-keys.

void PrintGitCredentials(const records::GitCredentialListResponse& response, Context& ctx) {
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, response.Keys,
                  [](const records::GitCredentialInfo& k) { return records::ToJson(k); });
    return;
  }
  static const std::vector<records::GitCredentialInfo> kNone;
  const auto& keys = response.Keys ? *response.Keys : kNone;
  std::ostream& out = ctx.out;
  out << "Git credentials:\n";
  for (const char* type : {"ssh", "https"}) {
    out << (std::string_view(type) == "ssh" ? "  SSH keys:\n" : "  HTTPS credentials:\n");
    bool any = false;
    for (const auto& k : keys) {
      if (k.Type != type) continue;
      out << "    - " << k.Name << "\n";
      any = true;
    }
    if (!any) out << "    (None registered)\n";
  }
}

Result<void> ListGitCredentials(Context& ctx, bool deprecated_form) {
  if (deprecated_form)
    ctx.err << "\nThe `ssh-keys` subcommand is deprecated in favor of the `git-credentials` subcommand. It "
               "may be "
               "removed in a future KELVO version.\n\n";
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  ctx.SilenceUsage();
  auto list = (*connected)->GitCredentialList();
  if (!list) return Err(list);
  PrintGitCredentials(*list, ctx);
  return {};
}

void BindKeyFlags(Command& c, SshKeyOptions& o) {
  c.StringFlag(&o.keyPath, "path", 0, "", "The path to the SSH key file").required = true;
  c.StringFlag(
      &o.sshPassphrasePath, "passphrase-path", 0, "",
      "Optional. The path to a file containing the SSH key passphrase. The text in this file may be in "
      "plaintext, or it may be encrypted text from the 'kelvo encrypt' command.");
}

}  // namespace

void AddGitCredentialCommands(const Registration& reg) {
  auto shared = std::make_shared<ImportOptions>();
  // --name is persistent on `import`, so the subcommands share its options.
  auto import = MakeCommand<SshKeyOptions>(
      "import [flags]", "Command to import Git credentials",
      [shared](Command& c, SshKeyOptions& o) {
        c.TextFlag(&shared->entityName, "name", 0, "",
                   "The name of the SSH or HTTPS authorization key, to reference in KELVO git builder jobs.")
            .persistent = true;
        BindKeyFlags(c, o);
      },
      [shared](SshKeyOptions& o, Context& ctx, const std::vector<std::string>&) {
        return ImportSshKey(*shared, o, ctx, true);
      });
  import->example =
      "  kelvo import --name=[key name] --path=[/path/to/key]\n"
      "  kelvo import --name=[key name] --path=[/path/to/key] --passphrase-path=[/path/to/file]";

  auto ssh =
      MakeCommand<SshKeyOptions>("ssh-key [flags]", "Command to import SSH keys", BindKeyFlags,
                                 [shared](SshKeyOptions& o, Context& ctx, const std::vector<std::string>&) {
                                   return ImportSshKey(*shared, o, ctx, false);
                                 });
  ssh->example =
      "  kelvo import ssh-key --name=[key name] --path=[/path/to/key]\n"
      "  kelvo import ssh-key --name=[key name] --path=[/path/to/key] --passphrase-path=[/path/to/file]";
  import->Add(std::move(ssh));

  auto https = MakeCommand<HttpsCredentialOptions>(
      "https-credential [flags]", "Command to import HTTPS credentials",
      [](Command& c, HttpsCredentialOptions& o) {
        c.TextFlag(&o.userName, "username", 0, "", "The HTTPS credential username.").required = true;
        // A plain string flag: the parser's own messages about a text flag quote its value.
        c.StringFlag(&o.passwordOrPat, "password", 0, "",
                     "The HTTPS credential password or personal access token (PAT). This may be entered in "
                     "plaintext, or first encrypted using the 'kelvo encrypt' command.")
            .required = true;
      },
      [shared](HttpsCredentialOptions& o, Context& ctx, const std::vector<std::string>&) {
        return ImportHttpsCredential(*shared, o, ctx);
      });
  https->example =
      "  kelvo import https-credential --name=[credential name] --username=[username] "
      "--password=[password]";
  import->Add(std::move(https));
  reg.root.Add(std::move(import));

  auto credentials = MakeCommand<NoOptions>("git-credentials", "Command to list git credentials", nullptr,
                                            [](NoOptions&, Context& ctx, const std::vector<std::string>&) {
                                              return ListGitCredentials(ctx, false);
                                            });
  credentials->example =
      "  kelvo list git-credentials\n    - List Git credentials (SSH key and HTTPS credentials) globally\n";
  reg.list.Add(std::move(credentials));
  auto ssh_keys = MakeCommand<NoOptions>("ssh-keys", "Command to list SSH keys (deprecated)", nullptr,
                                         [](NoOptions&, Context& ctx, const std::vector<std::string>&) {
                                           return ListGitCredentials(ctx, true);
                                         });
  ssh_keys->example =
      "  kelvo list ssh-keys (deprecated in favor of git-credentials)\n    - List SSH keys globally\n";
  reg.list.Add(std::move(ssh_keys));
}

}  // namespace kelvo::cli
