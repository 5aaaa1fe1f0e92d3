#pragma once
// Package files for upload tests, made with libarchive: a gzip-compressed tar with one DESCRIPTION member,
// ZIP archives, and the broken forms the checks must refuse.
#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <string>
#include <vector>

namespace kelvo::testing {

enum class Pack { kTarGz, kZip, kPlainTar, kEmptyTarGz, kEmptyZip };

// Writes the archive to `path` and returns its bytes.
inline std::string MakePackage(const std::string& path, Pack kind,
                               const std::string& content = "Package: a\n") {
  archive* a = archive_write_new();
  bool empty = kind == Pack::kEmptyTarGz || kind == Pack::kEmptyZip;
  if (kind == Pack::kZip || kind == Pack::kEmptyZip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    if (kind != Pack::kPlainTar) archive_write_add_filter_gzip(a);
  }
  archive_write_open_filename(a, path.c_str());
  if (!empty) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "a/DESCRIPTION");
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kelvo::testing
