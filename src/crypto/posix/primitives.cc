// The primitives on libsodium and libcrypto, loaded on first use (libs.h).
#include <array>
#include <cstring>

#include "crypto/encoding.h"
#include "crypto/key.h"
#include "crypto/posix/libs.h"

namespace kelvo::crypto {
namespace {

// Shared by both open functions: it answers input shorter than the authentication tag alone.
constexpr const char* kPayloadTooShort = "Payload is too short to be encrypted";
// One text for every failed open, so a caller cannot tell a wrong key from altered data.
constexpr const char* kOpenFailed = "Decryption failed";

// Both libraries take unsigned bytes. The cast copies nothing, so the pointer is good only while
// the viewed text lives.
const unsigned char* UnsignedOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A cipher context freed through the loaded library.
class CipherContext {
 public:
  // Creation can yield null, which the callers test through get() as the first step of their call
  // chains.
  explicit CipherContext(const lib::Evp* evp) : evp_(evp), ctx_(evp->cipher_ctx_new()) {}
  ~CipherContext() {
    if (ctx_) evp_->cipher_ctx_free(ctx_);
  }
  // A copy would hold the same context and free it a second time.
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  const lib::Evp* evp_;
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

// When the library cannot be loaded, the load error is returned and out is left unwritten.
Result<void> RandomBytes(unsigned char* out, size_t n) {
  auto sodium = lib::LoadSodium();
  if (!sodium) return std::unexpected(sodium.error());
  (*sodium)->randombytes_buf(out, n);
  return {};
}

// The result is the tag followed by the ciphertext, so 5 plain bytes give 5 +
// crypto_secretbox_MACBYTES. The nonce is not part of it: the caller must keep it for opening and
// must not use it twice with one key.
Result<std::string> SecretBoxSeal(const unsigned char* key, std::string_view nonce, std::string_view plain) {
  auto sodium = lib::LoadSodium();
  if (!sodium) return std::unexpected(sodium.error());
  std::string boxed(plain.size() + crypto_secretbox_MACBYTES, '\0');
  (*sodium)->secretbox_easy(reinterpret_cast<unsigned char*>(boxed.data()), UnsignedOf(plain), plain.size(),
                            UnsignedOf(nonce), key);
  return boxed;
}

Result<std::string> SecretBoxOpen(const unsigned char* key, std::string_view nonce, std::string_view boxed) {
  // Must come before the subtraction below, which would wrap around for a shorter input. Input of
  // exactly the tag size passes and can open to an empty text.
  if (boxed.size() < crypto_secretbox_MACBYTES) return Fail(kPayloadTooShort);
  auto sodium = lib::LoadSodium();
  if (!sodium) return std::unexpected(sodium.error());
  std::string plain(boxed.size() - crypto_secretbox_MACBYTES, '\0');
  if ((*sodium)->secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), UnsignedOf(boxed),
                                     boxed.size(), UnsignedOf(nonce), key) != 0) {
    Wipe(plain);
    return Fail(kOpenFailed);
  }
  return plain;
}

// The result is the ciphertext followed by the tag, the reverse of SecretBoxSeal. GCM adds no
// padding, so 5 plain bytes put the tag at offset 5.
Result<std::string> GcmSeal(const unsigned char* key, std::string_view nonce, std::string_view plain) {
  auto loaded = lib::LoadEvp();
  if (!loaded) return std::unexpected(loaded.error());
  const lib::Evp& evp = **loaded;
  CipherContext ctx(&evp);
  std::string out(plain.size() + kGcmTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The order matters: choose the cipher, set the nonce length, and only then give key and nonce,
  // which are read with that length. The tag exists only after the final step. The chain stops at
  // the first call that fails.
  bool ok =
      ctx.get() && evp.encrypt_init_ex(ctx.get(), evp.aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      evp.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      evp.encrypt_init_ex(ctx.get(), nullptr, nullptr, key, UnsignedOf(nonce)) == 1 &&
      evp.encrypt_update(ctx.get(), o, &len, UnsignedOf(plain), static_cast<int>(plain.size())) == 1 &&
      evp.encrypt_final_ex(ctx.get(), o + len, &fin) == 1 &&
      evp.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, o + plain.size()) == 1;
  if (!ok) {
    Wipe(out);
    return Fail("AES-GCM encryption failed");
  }
  return out;
}

Result<std::string> GcmOpen(const unsigned char* key, std::string_view nonce, std::string_view sealed) {
  // Checked before loading, so a short payload is reported even where libcrypto cannot be loaded.
  if (sealed.size() < kGcmTagSize) return Fail(kPayloadTooShort);
  auto loaded = lib::LoadEvp();
  if (!loaded) return std::unexpected(loaded.error());
  const lib::Evp& evp = **loaded;
  // Length of the ciphertext, which is also where the tag starts.
  size_t n = sealed.size() - kGcmTagSize;
  CipherContext ctx(&evp);
  std::string plain(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, kGcmTagSize> tag;
  // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
  std::memcpy(tag.data(), sealed.data() + n, kGcmTagSize);
  int len = 0, fin = 0;
  // The expected tag has to be set before the final step, because that step compares it and fails
  // on a mismatch.
  bool ok =
      ctx.get() && evp.decrypt_init_ex(ctx.get(), evp.aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      evp.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      evp.decrypt_init_ex(ctx.get(), nullptr, nullptr, key, UnsignedOf(nonce)) == 1 &&
      evp.decrypt_update(ctx.get(), p, &len, UnsignedOf(sealed), static_cast<int>(n)) == 1 &&
      evp.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1 &&
      evp.decrypt_final_ex(ctx.get(), p + len, &fin) == 1;
  if (!ok) {
    // The update step has already written decrypted bytes here before the tag was checked, so they
    // must not reach the caller.
    Wipe(plain);
    return Fail(kOpenFailed);
  }
  return plain;
}

}  // namespace kelvo::crypto
