#pragma once
// libsodium (secret boxes, random bytes) and libcrypto (AES-256-GCM), loaded when first needed: only
// encryption and encrypted values use them, and loading them would cost every start of the tool a few
// milliseconds. The headers give the types and constants only; nothing here links against either library.
#include <openssl/evp.h>
#include <sodium.h>

#include "util/error.h"

namespace kelvo::crypto::lib {

inline constexpr const char* kSodiumSoname = "libsodium.so.23";
inline constexpr const char* kCryptoSoname = "libcrypto.so.3";

struct Sodium {
  decltype(&::randombytes_buf) randombytes_buf;
  decltype(&::crypto_secretbox_easy) secretbox_easy;
  decltype(&::crypto_secretbox_open_easy) secretbox_open_easy;
};

struct Evp {
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl;
  decltype(&::EVP_aes_256_gcm) aes_256_gcm;
  decltype(&::EVP_EncryptInit_ex) encrypt_init_ex;
  decltype(&::EVP_EncryptUpdate) encrypt_update;
  decltype(&::EVP_EncryptFinal_ex) encrypt_final_ex;
  decltype(&::EVP_DecryptInit_ex) decrypt_init_ex;
  decltype(&::EVP_DecryptUpdate) decrypt_update;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final_ex;
};

// Each library is loaded (and libsodium initialised) once per process; a failure is kept and returned to
// every caller, e.g. "cannot load the encryption library libsodium.so.23: <the loader's reason>".
Result<const Sodium*> LoadSodium();
Result<const Evp*> LoadEvp();

}  // namespace kelvo::crypto::lib
