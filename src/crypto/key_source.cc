#include "crypto/key_source.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "crypto/encoding.h"
#include "platform/file.h"
#include "platform/process.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::crypto {
namespace {

Result<KeySourceResult> CreateKeyFile(const std::string& path) {
  auto key = Key::Random();
  if (!key) return std::unexpected(key.error());
  // O_EXCL: never reuse or follow whatever appeared at the path, including a dangling symbolic link.
  auto file = platform::File::Open(
      path,
      {.read = false, .write = true, .create = true, .exclusive = true, .no_follow = true, .mode = 0600});
  if (!file) return Fail(SystemError("open", path, file.error()));
  // The umask may have narrowed the mode; readers insist on exactly 0600.
  auto mode = file->SetMode(0600);
  int err = mode ? 0 : mode.error();
  std::string hex = (*key)->HexString();
  if (err == 0)
    if (auto w = file->WriteAll(hex); !w) err = w.error();
  Wipe(hex);
  if (err == 0)
    if (auto s = file->Sync(); !s) err = s.error();
  if (auto c = file->Close(); !c && err == 0) err = c.error();
  if (err != 0) {
    // A half-written key file would fail every later start; leave nothing behind.
    (void)platform::RemoveFile(path);
    return Fail(SystemError("write", path, err));
  }
  return KeySourceResult{std::shared_ptr<const Key>(std::move(*key)), true};
}

std::string JoinKeyPath(std::string_view data_dir) {
  if (data_dir.empty()) return kKeyFileName;
  return CleanPath(std::string(data_dir) + "/" + kKeyFileName);
}

std::mutex g_key_mu;
std::shared_ptr<const Key> g_key;

}  // namespace

Result<KeySourceResult> NewEncryptionKeySource(const std::string& path, bool create) {
  // Non-blocking: a named pipe or a device at the path must not make the open wait; fstat then refuses it.
  auto file = platform::File::Open(path, {.nonblocking = true, .no_controlling_terminal = true});
  if (!file) {
    if (file.error() == ENOENT && create) return CreateKeyFile(path);
    return Fail(SystemError("open", path, file.error()));
  }
  auto st = file->Info();
  if (!st) return Fail(SystemError("stat", path, st.error()));
  std::string problem;
  if (st->kind != platform::FileKind::kRegular) {
    problem = Sprintf("Encryption key file '%s' must be a regular file.", path.c_str());
  } else if (st->mode != 0600) {
    problem = Sprintf("Encryption key file '%s' must have mode 0600.", path.c_str());
  } else if (st->size > kMaxKeyTextSize) {
    problem = Sprintf("Encryption key file '%s' is too large to hold a key.", path.c_str());
  }
  if (!problem.empty()) return Fail(problem);
  auto key = NewKeyFromReader(*file);
  if (!key) return std::unexpected(key.error());
  return KeySourceResult{std::shared_ptr<const Key>(std::move(*key)), false};
}

Result<EncryptionSetup> SetupEncryption(std::string_view data_dir, std::string key_path) {
  if (key_path.empty()) key_path = JoinKeyPath(data_dir);
  // The one variable read from the process rather than the context's snapshot: the snapshot leaves the key
  // out so that no copy of it is made, and the value is wiped in place and removed below once accepted.
  char* env = platform::VariableInPlace(kKeyEnvVar);
  if (env == nullptr || *env == '\0') {
    auto src = NewEncryptionKeySource(key_path, true);
    if (!src) {
      return Fail("Could not initialize encryption key. See config.Server.EncryptionKeyPath. " +
                  src.error().message);
    }
    return EncryptionSetup{src->key, src->created, key_path};
  }
  if (auto st = platform::PathInfo(key_path); st || st.error() != ENOENT) {
    return Fail(
        Sprintf("The %s environment variable is set but a key file at '%s' is also present. For "
                "consistency, only one is permitted.",
                kKeyEnvVar, key_path.c_str()));
  }
  auto key = NewKeyFromBytes(env);
  if (!key) {
    return Fail(Sprintf("Could not initialize encryption key from the non-empty %s environment variable: %s",
                        kKeyEnvVar, key.error().message.c_str()));
  }
  // Child processes must not inherit the key, and the original environment block stays readable to the
  // same user, so the value is wiped in place before the variable goes.
  WipeBytes(env, std::strlen(env));
  platform::RemoveVariable(kKeyEnvVar);
  return EncryptionSetup{std::shared_ptr<const Key>(std::move(*key)), false, key_path};
}

void InstallKey(std::shared_ptr<const Key> key) {
  std::lock_guard lock(g_key_mu);
  g_key = std::move(key);
}

std::shared_ptr<const Key> InstalledKey() {
  std::lock_guard lock(g_key_mu);
  return g_key;
}

}  // namespace kelvo::crypto
