#pragma once
// Whether a file is a package archive, judged from its first headers: a gzip-compressed tar whose first
// header reads, or a ZIP whose central directory reads and whose first entry's local header does. The rules
// are those of the reader the tool used before (libarchive 3.6, reading one header), so that the same files
// pass. Nothing beyond those headers is read: no member data, no checksum of the whole stream, so the cost
// does not grow with the size of the file. Plain code over a byte reader, with no system calls of its own, so
// that every system uses the same check.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/error.h"

namespace kelvo::client {

// Random access to one file's bytes. `read` fills up to `len` bytes from `offset` and returns how many it
// read: fewer only at the end of the file. An error makes the file fail the check.
struct ByteSource {
  uint64_t size = 0;
  std::function<Result<size_t>(uint64_t offset, char* buf, size_t len)> read;
};

enum class ArchiveKind { kTarGz, kZip };

// The verdict for `src` read as `kind`. An error only when zlib cannot be loaded; a file that cannot be read
// or is cut short is simply not a package. At most kArchiveReadLimit bytes are read, however the headers are
// made.
Result<bool> IsPackageArchive(const ByteSource& src, ArchiveKind kind);

inline constexpr uint64_t kArchiveReadLimit = 64ull << 20;

}  // namespace kelvo::client
