/*
 * Seals and opens secrets with a 512-byte key and converts that key to and from its stored text.
 * In memory the key is unmasked: the mask goes on in HexString and comes off in NewKeyFromBytes,
 * to which NewKeyFromReader passes the text it has read. EncryptBytes and EncryptBytesFIPS write
 * different layouts, which DecryptBytes tells apart by the leading byte and by trial.
 */
#include "crypto/key.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "crypto/encoding.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace kelvo::crypto {
namespace {

// Key files hold the key combined with this mask; the same value must be used wherever keys are read or
// written, so it never changes.
constexpr unsigned char kMask[10] = {0x3a, 0x91, 0x5c, 0xe7, 0x08, 0xb4, 0x6d, 0x21, 0xf3, 0x4e};

constexpr size_t kMinKeyText = 384;
constexpr const char* kWrongLength = "Encryption keys must be 512 bytes when decoded";
constexpr const char* kTooShort = "Payload is too short to be encrypted";

}  // namespace

Key::~Key() {
  WipeBytes(bytes_.data(), bytes_.size());
}

Result<std::unique_ptr<Key>> NewKeyFromBytes(std::string_view text) {
  // No valid key is lost here: 512 bytes take 1024 hex digits or 684 Base64 characters.
  if (text.size() < kMinKeyText) return Fail(kWrongLength);
  // Hex has to be tried first, because hex digits are also Base64 characters: 1024 of them would
  // decode as Base64 to 768 bytes and be refused. The reverse mix-up cannot occur, as 512 bytes in
  // Base64 end in "=", which is no hex digit.
  auto decoded = HexDecode(text);
  if (!decoded) {
    auto b64 = Base64Decode(text);
    if (!b64) return Fail("failed to decode secret: " + decoded.error().message);
    decoded = std::move(b64);
  }
  if (decoded->size() != kKeySize) {
    Wipe(*decoded);
    return Fail(kWrongLength);
  }
  std::unique_ptr<Key> key(new Key());
  for (size_t i = 0; i < kKeySize; ++i) {
    // XOR undoes itself, so this loop and the one in HexString must pick the same mask byte; byte
    // 13 uses kMask[3] in both.
    key->bytes_[i] = static_cast<unsigned char>((*decoded)[i]) ^ kMask[i % sizeof kMask];
  }
  Wipe(*decoded);
  return key;
}

Result<std::unique_ptr<Key>> NewKeyFromReader(platform::File& file) {
  std::string text;
  // One allocation for anything read, so no stale copies of key text are left behind.
  char buf[1024];
  text.reserve(kMaxKeyTextSize + sizeof buf);
  for (;;) {
    auto n = file.Read(buf, sizeof buf);
    if (!n) {
      Wipe(text);
      WipeBytes(buf, sizeof buf);
      return Fail(ErrnoText(n.error()));
    }
    if (*n == 0) break;
    text.append(buf, *n);
    // The check follows the append, so the text can reach 4096 + 1024 bytes before it is refused;
    // the reserve above covers that sum.
    if (text.size() > kMaxKeyTextSize) {
      Wipe(text);
      WipeBytes(buf, sizeof buf);
      return Fail(kWrongLength);
    }
  }
  WipeBytes(buf, sizeof buf);
  auto key = NewKeyFromBytes(text);
  Wipe(text);
  return key;
}

Result<std::unique_ptr<Key>> Key::Random() {
  std::unique_ptr<Key> key(new Key());
  if (auto ok = RandomBytes(key->bytes_.data(), key->bytes_.size()); !ok) return std::unexpected(ok.error());
  return key;
}

std::unique_ptr<Key> Key::FromMaterial(std::string_view material) {
  std::unique_ptr<Key> key(new Key());
  std::memcpy(key->bytes_.data(), material.data(), std::min(material.size(), kKeySize));
  return key;
}

std::string Key::HexString() const {
  std::string masked(kKeySize, '\0');
  for (size_t i = 0; i < kKeySize; ++i) masked[i] = static_cast<char>(bytes_[i] ^ kMask[i % sizeof kMask]);
  std::string hex = HexEncode(masked);
  Wipe(masked);
  return hex;
}

Result<std::string> Key::EncryptBytes(std::string_view plain) const {
  // The nonce is not secret but must not repeat under one key, so it is drawn anew and stored in
  // front for DecryptBytes. A 5-byte text gives 24 + 16 + 5 = 45 bytes, or 60 Base64 characters.
  unsigned char nonce[kSecretBoxNonceSize] = {};
  if (auto ok = RandomBytes(nonce, sizeof nonce); !ok) return std::unexpected(ok.error());
  std::string nonce_text(reinterpret_cast<char*>(nonce), sizeof nonce);
  auto boxed = SecretBoxSeal(bytes_.data(), nonce_text, plain);
  if (!boxed) return std::unexpected(boxed.error());
  return Base64Encode(nonce_text + *boxed);
}

Result<std::string> Key::EncryptBytesFIPS(std::string_view plain) const {
  unsigned char nonce[kGcmNonceSize] = {};
  if (auto ok = RandomBytes(nonce, sizeof nonce); !ok) return std::unexpected(ok.error());
  std::string nonce_text(reinterpret_cast<char*>(nonce), sizeof nonce);
  auto sealed = GcmSeal(bytes_.data(), nonce_text, plain);
  if (!sealed) return std::unexpected(sealed.error());
  return Base64Encode(std::string(1, '\x02') + nonce_text + *sealed);
}

Result<std::string> Key::DecryptBytes(std::string_view text) const {
  auto payload = Base64Decode(text);
  if (!payload) return Fail("invalid decryption payload: " + payload.error().message);
  std::string_view p = *payload;
  if (p.empty()) return Fail(kTooShort);

  auto open_box = [this](std::string_view box) -> Result<std::string> {
    // The smallest box is 40 bytes: nonce and tag with an empty text.
    if (box.size() < kSecretBoxNonceSize + kSecretBoxOverhead) return Fail(kTooShort);
    return SecretBoxOpen(bytes_.data(), box.substr(0, kSecretBoxNonceSize), box.substr(kSecretBoxNonceSize));
  };
  // A leading 1 or 2 may also be the first nonce byte of an untagged box, so a failed tagged reading falls
  // through to the untagged one.
  if (p[0] == 1) {
    if (auto plain = open_box(p.substr(1))) return plain;
  } else if (p[0] == 2 && p.size() >= 1 + kGcmNonceSize + kGcmTagSize) {
    if (auto plain = GcmOpen(bytes_.data(), p.substr(1, kGcmNonceSize), p.substr(1 + kGcmNonceSize)))
      return plain;
  }
  // When a tagged reading failed before this, its error is dropped and the caller sees the result
  // of this one.
  return open_box(p);
}

}  // namespace kelvo::crypto
