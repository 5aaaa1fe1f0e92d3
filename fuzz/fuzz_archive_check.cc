// The upload's archive check over arbitrary bytes, read from a real file descriptor as the tool reads a
// package. The first byte picks the check (bit 0 set: ZIP, else gzip-compressed tar) and, with bit 1 set,
// gzip-compresses the rest first so that the fuzzed bytes reach the tar reader; the rest is the file. The
// check must give a verdict, read only inside the file, and read no more than a few times the file's size.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/archive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int fd = memfd_create("package", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2) {
    uLongf n = compressBound(static_cast<uLong>(file.size())) + 32;
    std::string gz(n, '\0');
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(file.data());
    z.avail_in = static_cast<uInt>(file.size());
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = static_cast<uInt>(gz.size());
    deflate(&z, Z_FINISH);
    gz.resize(z.total_out);
    deflateEnd(&z);
    file = gz;
  }
  const size_t len = file.size();
  if (len > 0 && pwrite(fd, file.data(), len, 0) != static_cast<ssize_t>(len)) __builtin_trap();

  uint64_t read = 0;
  kelvo::client::ByteSource src{len, [&](uint64_t offset, char* buf, size_t n) -> kelvo::Result<size_t> {
                                  if (offset > len || n > len - offset) __builtin_trap();  // outside the file
                                  ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
                                  if (got < 0) return kelvo::Fail("read failed");
                                  read += static_cast<uint64_t>(got);
                                  return static_cast<size_t>(got);
                                }};
  auto kind = (data[0] & 1) ? kelvo::client::ArchiveKind::kZip : kelvo::client::ArchiveKind::kTarGz;
  auto verdict = kelvo::client::IsPackageArchive(src, kind);
  if (!verdict) __builtin_trap();  // only a missing zlib is an error
  if (read > 8 * len + 64 || read > kelvo::client::kArchiveReadLimit) __builtin_trap();
  return 0;
}
