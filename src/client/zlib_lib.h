#pragma once
// zlib's inflate functions. On Linux the library is loaded when first needed: only the upload check reads
// compressed data, and linking it would cost every start of the tool. A build that links zlib (the Windows
// port) defines KELVO_ZLIB_STATIC and gets the same table filled with the linked functions.
#include <zlib.h>

#include "util/error.h"

namespace kelvo::client::zlib {

inline constexpr const char* kSoname = "libz.so.1";

struct Api {
  decltype(&::inflateInit2_) inflate_init2;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflate_end;
};

// Loaded once per process; a failure is kept and returned to every caller, e.g. "cannot load the compression
// library libz.so.1: <the loader's reason>".
Result<const Api*> Load();

}  // namespace kelvo::client::zlib
