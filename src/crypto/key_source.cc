#include "crypto/key_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/encoding.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::crypto {
namespace {

Result<KeySourceResult> CreateKeyFile(const std::string& path) {
  auto key = Key::Random();
  if (!key) return std::unexpected(key.error());
  // O_EXCL: never reuse or follow whatever appeared at the path, including a dangling symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // The umask may have narrowed the mode; readers insist on exactly 0600.
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  std::string hex = (*key)->HexString();
  for (size_t off = 0; err == 0 && off < hex.size();) {
    ssize_t n = ::write(fd, hex.data() + off, hex.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    off += static_cast<size_t>(n);
  }
  Wipe(hex);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A half-written key file would fail every later start; leave nothing behind.
    ::unlink(path.c_str());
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
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT && create) return CreateKeyFile(path);
    return Fail(SystemError("open", path, err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(SystemError("stat", path, err));
  }
  std::string problem;
  if (!S_ISREG(st.st_mode)) {
    problem = Sprintf("Encryption key file '%s' must be a regular file.", path.c_str());
  } else if ((st.st_mode & 07777) != 0600) {
    problem = Sprintf("Encryption key file '%s' must have mode 0600.", path.c_str());
  } else if (static_cast<uint64_t>(st.st_size) > kMaxKeyTextSize) {
    problem = Sprintf("Encryption key file '%s' is too large to hold a key.", path.c_str());
  }
  if (!problem.empty()) {
    ::close(fd);
    return Fail(problem);
  }
  auto key = NewKeyFromReader(fd);
  ::close(fd);
  if (!key) return std::unexpected(key.error());
  return KeySourceResult{std::shared_ptr<const Key>(std::move(*key)), false};
}

Result<EncryptionSetup> SetupEncryption(std::string_view data_dir, std::string key_path) {
  if (key_path.empty()) key_path = JoinKeyPath(data_dir);
  // The one variable read from the process rather than the context's snapshot: the snapshot leaves the key
  // out so that no copy of it is made, and the value is wiped in place and removed below once accepted.
  char* env = std::getenv(kKeyEnvVar);
  if (env == nullptr || *env == '\0') {
    auto src = NewEncryptionKeySource(key_path, true);
    if (!src) {
      return Fail("Could not initialize encryption key. See config.Server.EncryptionKeyPath. " +
                  src.error().message);
    }
    return EncryptionSetup{src->key, src->created, key_path};
  }
  struct stat st;
  if (::stat(key_path.c_str(), &st) == 0 || errno != ENOENT) {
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
  ::unsetenv(kKeyEnvVar);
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
