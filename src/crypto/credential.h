#pragma once
// Git credential secrets at rest: each call obtains the key from the key file at `key_path`, creating the
// file when it does not exist. The record types hold the encrypted fields; these helpers fill and read them.
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvo::crypto {

Result<std::string> EncryptFromPlaintext(std::string_view plaintext, const std::string& key_path);
// Always encrypts; `encrypted_key` is unchanged on error.
Result<void> SetEncryptedKeyFromPlaintext(std::string& encrypted_key, std::string_view plaintext,
                                          const std::string& key_path);
// A value that already decrypts with the key (text from the encrypt command) is stored as it is; anything
// else is encrypted first. `encrypted_passphrase` is unchanged on error.
Result<void> SetEncryptedPassphraseFromPlaintext(std::string& encrypted_passphrase, std::string_view value,
                                                 const std::string& key_path);
// The plain text; the caller wipes it after use.
Result<std::string> DecryptValue(const std::string& key_path, std::string_view value);

}  // namespace kelvo::crypto
