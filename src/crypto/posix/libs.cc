/*
 * Loads libsodium and libcrypto at run time and hands out tables of their function pointers.
 * LoadSodium and LoadEvp each do the work once per process: the first call opens the library
 * through Open, fills a static table through a Resolver and records any error, and later calls
 * return that stored outcome. A failure therefore lasts until the process restarts.
 */
#include "crypto/posix/libs.h"

#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/library.h"

namespace kelvo::crypto::lib {
namespace {

// Opens the first of `names` that loads; on failure `*error` says which library and why.
void* Open(std::initializer_list<const char*> names, std::string* error) {
  std::string reason;
  for (const char* name : names) {
    auto lib = platform::LoadSharedLibrary(name);
    if (lib) return *lib;
    // The first failure is kept because the message names the first library in the list, and the
    // reason must belong to that name.
    if (reason.empty()) reason = lib.error();
  }
  *error = std::string("cannot load the encryption library ") + *names.begin() + ": " +
           (reason.empty() ? "not found" : reason);
  return nullptr;
}

// Resolves one function into `fn`; remembers the first one missing.
class Resolver {
 public:
  Resolver(void* lib, const char* soname) : lib_(lib), soname_(soname) {}
  template <class F>
  void operator()(F& fn, const char* name) {
    // The cast takes its type from the pointer being filled and nothing checks it against the
    // library, so that type must match the C function's signature.
    fn = reinterpret_cast<std::remove_reference_t<F>>(platform::LibrarySymbol(lib_, name));
    if (!fn && missing_.empty()) missing_ = name;
  }
  // "" when every function was found.
  std::string Error() const {
    return missing_.empty() ? ""
                            : std::string("cannot load the encryption library ") + soname_ + ": " + missing_ +
                                  " is missing";
  }

 private:
  void* lib_;
  const char* soname_;
  std::string missing_;
};

}  // namespace

Result<const Sodium*> LoadSodium() {
  static std::once_flag once;
  static Sodium api;
  static std::string error;
  std::call_once(once, [] {
    void* lib = Open({kSodiumSoname, "libsodium.23.dylib"}, &error);
    if (!lib) return;
    Resolver sym(lib, kSodiumSoname);
    decltype(&::sodium_init) init = nullptr;
    sym(init, "sodium_init");
    sym(api.randombytes_buf, "randombytes_buf");
    sym(api.secretbox_easy, "crypto_secretbox_easy");
    sym(api.secretbox_open_easy, "crypto_secretbox_open_easy");
    error = sym.Error();
    // init runs only when every lookup succeeded, since it could be null otherwise. sodium_init
    // returns 1 when the library is already initialised, so only a negative result counts as
    // failure.
    if (error.empty() && init() < 0) error = "the cryptographic library could not be initialised";
  });
  if (!error.empty()) return Fail(error);
  return &api;
}

Result<const Evp*> LoadEvp() {
  static std::once_flag once;
  static Evp api;
  static std::string error;
  std::call_once(once, [] {
    void* lib = Open({kCryptoSoname, "libcrypto.3.dylib"}, &error);
    if (!lib) return;
    Resolver sym(lib, kCryptoSoname);
    sym(api.cipher_ctx_new, "EVP_CIPHER_CTX_new");
    sym(api.cipher_ctx_free, "EVP_CIPHER_CTX_free");
    sym(api.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
    sym(api.aes_256_gcm, "EVP_aes_256_gcm");
    sym(api.encrypt_init_ex, "EVP_EncryptInit_ex");
    sym(api.encrypt_update, "EVP_EncryptUpdate");
    sym(api.encrypt_final_ex, "EVP_EncryptFinal_ex");
    sym(api.decrypt_init_ex, "EVP_DecryptInit_ex");
    sym(api.decrypt_update, "EVP_DecryptUpdate");
    sym(api.decrypt_final_ex, "EVP_DecryptFinal_ex");
    // No initialising call follows as in LoadSodium: libcrypto 3 sets itself up on first use.
    error = sym.Error();
  });
  if (!error.empty()) return Fail(error);
  return &api;
}

}  // namespace kelvo::crypto::lib
