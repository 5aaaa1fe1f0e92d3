#pragma once
// The 512-byte encryption key and the payloads it seals. Only the first 32 bytes encrypt; the rest travels
// with the key. Payload texts are standard Base64 of one of:
//   untagged secret box: nonce(24) | Poly1305 tag(16) | ciphertext        (what Encrypt writes)
//   tagged secret box:   0x01 | untagged layout                           (read only)
//   AES-256-GCM:         0x02 | nonce(12) | ciphertext | GCM tag(16)      (EncryptFIPS)
// A Key wipes its material when destroyed and cannot be copied.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "util/error.h"

namespace kelvo::crypto {

inline constexpr size_t kKeySize = 512;
inline constexpr size_t kCipherKeySize = 32;
inline constexpr size_t kSecretBoxNonceSize = 24;
inline constexpr size_t kSecretBoxOverhead = 16;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
// More than any stored key takes: 1024 hex digits, or 684 Base64 characters with line breaks.
inline constexpr size_t kMaxKeyTextSize = 4096;

class Key {
 public:
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // 512 bytes from the operating system's cryptographic random source.
  static Result<std::unique_ptr<Key>> Random();
  // Unmasked material, exactly 512 bytes (tests and known-answer checks).
  static std::unique_ptr<Key> FromMaterial(std::string_view material);

  // The stored form: the masked key as 1024 lower-case hex digits. The caller wipes it after use.
  std::string HexString() const;

  Result<std::string> Encrypt(std::string_view text) const { return EncryptBytes(text); }
  Result<std::string> EncryptBytes(std::string_view plain) const;
  Result<std::string> EncryptFIPS(std::string_view text) const { return EncryptBytesFIPS(text); }
  Result<std::string> EncryptBytesFIPS(std::string_view plain) const;
  // Errors: "invalid decryption payload: <Base64 error>", "Payload is too short to be encrypted",
  // "Decryption failed". The caller wipes the returned plain bytes after use.
  Result<std::string> Decrypt(std::string_view text) const { return DecryptBytes(text); }
  Result<std::string> DecryptBytes(std::string_view text) const;

 private:
  friend Result<std::unique_ptr<Key>> NewKeyFromBytes(std::string_view text);
  Key() = default;
  std::array<unsigned char, kKeySize> bytes_{};
};

// From the stored text: 1024 hex digits (either case) or the same masked bytes in standard Base64.
// Errors: "Encryption keys must be 512 bytes when decoded", "failed to decode secret: <hex error>".
Result<std::unique_ptr<Key>> NewKeyFromBytes(std::string_view text);
// Reads the file to its end, then NewKeyFromBytes; the text read is wiped. Text longer than
// kMaxKeyTextSize is not read on: "Encryption keys must be 512 bytes when decoded".
Result<std::unique_ptr<Key>> NewKeyFromReader(platform::File& file);

// The raw primitives under the payload forms, on a 32-byte key; exposed for known-answer tests.
// SecretBoxSeal returns tag | ciphertext; GcmSeal returns ciphertext | tag. Each fails only when its library
// cannot be loaded ("cannot load the encryption library libsodium.so.23: ...") or, for the opening ones, as
// DecryptBytes does.
Result<std::string> SecretBoxSeal(const unsigned char* key, std::string_view nonce, std::string_view plain);
Result<std::string> SecretBoxOpen(const unsigned char* key, std::string_view nonce, std::string_view boxed);
Result<std::string> GcmSeal(const unsigned char* key, std::string_view nonce, std::string_view plain);
Result<std::string> GcmOpen(const unsigned char* key, std::string_view nonce, std::string_view sealed);

// Fills `out` from the cryptographic random source.
Result<void> RandomBytes(unsigned char* out, size_t n);

}  // namespace kelvo::crypto
