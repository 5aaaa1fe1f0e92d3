#pragma once
// Finding, creating and holding the process's encryption key.
#include <memory>
#include <string>
#include <string_view>

#include "crypto/key.h"
#include "util/error.h"

namespace kelvo::crypto {

inline constexpr const char* kKeyEnvVar = "VORLANPM_ENCRYPTION_KEY";
inline constexpr const char* kKeyFileName = "vorlan-pm.key";

struct KeySourceResult {
  std::shared_ptr<const Key> key;
  bool created = false;
};

// Reads the key file at `path`, which must be a regular file with mode exactly 0600 ("Encryption key file
// '<path>' must have mode 0600."). When the file is absent and `create` is set, a new random key is written
// there: the file is created exclusively with mode 0600 (a symbolic link at the path is refused, never
// followed). Other failures carry the system's text, e.g. "open <path>: permission denied".
Result<KeySourceResult> NewEncryptionKeySource(const std::string& path, bool create);

struct EncryptionSetup {
  std::shared_ptr<const Key> key;
  bool created = false;
  std::string key_path;  // the path used: `key_path` as given, or data_dir joined with vorlan-pm.key
};

// The key from VORLANPM_ENCRYPTION_KEY when that is set and not empty (a key file at the path is then an
// error, and the variable is wiped and removed from the environment once accepted), else from the key file,
// created when missing. Errors carry the full message the encrypt command shows after its prefix.
Result<EncryptionSetup> SetupEncryption(std::string_view data_dir, std::string key_path);

// The key set up for this process, or null before SetupEncryption's result was installed.
void InstallKey(std::shared_ptr<const Key> key);
std::shared_ptr<const Key> InstalledKey();

}  // namespace kelvo::crypto
