/*
 * Provides three inflate entry points as a table, either from the linked library or by looking the
 * symbols up in a shared library at run time. The run-time variant works once under a once_flag
 * and keeps table and error in statics, so later calls repeat the first outcome.
 */
#include "client/zlib_lib.h"

#include <mutex>
#include <string>
#include <type_traits>

#include "platform/library.h"

namespace kelvo::client::zlib {

#ifdef KELVO_ZLIB_STATIC

Result<const Api*> Load() {
  static const Api api{&::inflateInit2_, &::inflate, &::inflateEnd};
  return &api;
}

#else

Result<const Api*> Load() {
  static std::once_flag once;
  static Api api;
  static std::string error;
  std::call_once(once, [] {
    const std::string prefix = std::string("cannot load the compression library ") + kSoname + ": ";
    auto loaded = platform::LoadSharedLibrary(kSoname);
    if (!loaded) {
      error = prefix + (loaded.error().empty() ? "not found" : loaded.error());
      return;
    }
    void* lib = *loaded;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)> >(platform::LibrarySymbol(lib, name));
      // The first missing symbol sets the error; later ones leave it unchanged.
      if (!fn && error.empty()) error = prefix + name + " is missing";
    };
    sym(api.inflate_init2, "inflateInit2_");
    sym(api.inflate, "inflate");
    sym(api.inflate_end, "inflateEnd");
  });
  // The table is handed out only if the three lookups succeeded, so callers need no null checks on
  // its pointers.
  if (!error.empty()) return Fail(error);
  return &api;
}

#endif

}  // namespace kelvo::client::zlib
