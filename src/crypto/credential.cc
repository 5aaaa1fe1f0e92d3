/*
 * Turns credential secrets into Base64 ciphertext and back with a key held in a file. No key is
 * kept between calls: each encryption or decryption goes through NewEncryptionKeySource again. The
 * setters build the new text first and assign it last.
 */
#include "crypto/credential.h"

#include "crypto/encoding.h"
#include "crypto/key_source.h"

namespace kelvo::crypto {

Result<std::string> EncryptFromPlaintext(std::string_view plaintext, const std::string& key_path) {
  auto src = NewEncryptionKeySource(key_path, true);
  if (!src) return std::unexpected(src.error());
  return src->key->EncryptBytes(plaintext);
}

Result<void> SetEncryptedKeyFromPlaintext(std::string& encrypted_key, std::string_view plaintext,
                                          const std::string& key_path) {
  auto enc = EncryptFromPlaintext(plaintext, key_path);
  if (!enc) return std::unexpected(enc.error());
  encrypted_key = std::move(*enc);
  return {};
}

Result<void> SetEncryptedPassphraseFromPlaintext(std::string& encrypted_passphrase, std::string_view value,
                                                 const std::string& key_path) {
  // The error of this trial decryption is dropped, so an unusable key file also leads to the
  // encrypting path below, where EncryptFromPlaintext has to obtain the key again.
  if (auto plain = DecryptValue(key_path, value)) {
    Wipe(*plain);
    encrypted_passphrase = std::string(value);
    return {};
  }
  auto enc = EncryptFromPlaintext(value, key_path);
  if (!enc) return std::unexpected(enc.error());
  encrypted_passphrase = std::move(*enc);
  return {};
}

Result<std::string> DecryptValue(const std::string& key_path, std::string_view value) {
  auto src = NewEncryptionKeySource(key_path, true);
  if (!src) return std::unexpected(src.error());
  return src->key->DecryptBytes(value);
}

}  // namespace kelvo::crypto
