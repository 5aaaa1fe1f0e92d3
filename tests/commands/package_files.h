#pragma once
// Package files for upload tests, written byte by byte so that every header field is under the test's
// control: tar headers in the v7, ustar, GNU and pax forms, gzip streams (zlib), and ZIP archives with or
// without zip64 records.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kelvo::testing {

enum class TarForm { kV7, kUstar, kGnu };

// `value` in octal, zero-padded to width - 1 digits and a NUL.
inline void TarOctal(std::string& h, size_t at, size_t width, uint64_t value) {
  for (size_t i = width - 1; i-- > 0; value >>= 3) h[at + i] = static_cast<char>('0' + (value & 7));
  h[at + width - 1] = '\0';
}

// Sums the header with the checksum field as spaces and writes the sum the way tar does: six digits, NUL,
// space.
inline void TarChecksum(std::string& h) {
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  TarOctal(h, 148, 7, sum);
  h[155] = ' ';
}

inline std::string TarHeader(const std::string& name, uint64_t size, char type = '0',
                             TarForm form = TarForm::kUstar) {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  TarOctal(h, 100, 8, type == '5' ? 0755 : 0644);
  TarOctal(h, 108, 8, 1000);
  TarOctal(h, 116, 8, 1000);
  TarOctal(h, 124, 12, size);
  TarOctal(h, 136, 12, 1700000000);
  h[156] = type;
  if (form == TarForm::kUstar) {
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
  } else if (form == TarForm::kGnu) {
    std::memcpy(h.data() + 257, "ustar  \0", 8);
  }
  if (form != TarForm::kV7) {
    std::memcpy(h.data() + 265, "user", 4);
    std::memcpy(h.data() + 297, "group", 5);
  }
  TarChecksum(h);
  return h;
}

inline std::string TarPadded(std::string body) {
  body.resize((body.size() + 511) / 512 * 512, '\0');
  return body;
}

// One member: its header and its content padded to whole blocks.
inline std::string TarMember(const std::string& name, const std::string& content,
                             TarForm form = TarForm::kUstar, char type = '0') {
  return TarHeader(name, content.size(), type, form) + TarPadded(content);
}

// One pax record, "<length> key=value\n", the length counting itself.
inline std::string PaxRecord(const std::string& key, const std::string& value) {
  size_t rest = key.size() + value.size() + 3;  // space, '=', line end
  size_t len = rest + 1;
  while (std::to_string(len).size() + rest != len) len = std::to_string(len).size() + rest;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

// The two zero blocks that end an archive.
inline std::string TarEnd() {
  return std::string(1024, '\0');
}

// `data` compressed with zlib; `window_bits` picks the framing (16 + 15: a gzip member, -15: raw deflate).
inline std::string Compressed(const std::string& data, int window_bits, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip member of `data`.
inline std::string Gzip(const std::string& data, int level = 6) {
  return Compressed(data, 16 + 15, level);
}

// Raw deflate data, as ZIP stores it.
inline std::string Deflate(const std::string& data) {
  return Compressed(data, -15, 6);
}

inline void Le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) s += static_cast<char>(v & 0xff);
}

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = false;
};
struct ZipOptions {
  bool zip64 = false;   // sizes and offsets in zip64 fields, and the zip64 end records
  std::string prefix;   // bytes before the archive (a self-extractor's stub)
  std::string comment;  // the archive comment at the very end
};

inline std::string Zip(const std::vector<ZipEntry>& entries, const ZipOptions& o = {}) {
  std::string out = o.prefix, dir;
  for (const auto& e : entries) {
    std::string data = e.deflate ? Deflate(e.content) : e.content;
    uint32_t crc =
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size()));
    uint64_t offset = out.size() - o.prefix.size();
    auto common = [&](std::string& s) {
      Le(s, o.zip64 ? 45 : 20, 2);  // version needed
      Le(s, 0, 2);                  // flags
      Le(s, e.deflate ? 8 : 0, 2);
      Le(s, 0x5a00, 2);  // time
      Le(s, 0x5b8f, 2);  // date
      Le(s, crc, 4);
      Le(s, o.zip64 ? 0xffffffff : data.size(), 4);
      Le(s, o.zip64 ? 0xffffffff : e.content.size(), 4);
      Le(s, e.name.size(), 2);
    };
    out += "PK\3\4";
    common(out);
    Le(out, o.zip64 ? 20 : 0, 2);
    out += e.name;
    if (o.zip64) {
      Le(out, 1, 2), Le(out, 16, 2), Le(out, e.content.size(), 8), Le(out, data.size(), 8);
    }
    out += data;

    dir += "PK\1\2";
    Le(dir, 3 << 8 | 45, 2);  // made by: Unix
    common(dir);
    Le(dir, o.zip64 ? 28 : 0, 2);
    Le(dir, 0, 2);  // comment
    Le(dir, 0, 2);  // disk
    Le(dir, 0, 2);  // internal attributes
    Le(dir, uint64_t{0100644} << 16, 4);
    Le(dir, o.zip64 ? 0xffffffff : offset, 4);
    dir += e.name;
    if (o.zip64) {
      Le(dir, 1, 2), Le(dir, 24, 2), Le(dir, e.content.size(), 8), Le(dir, data.size(), 8),
          Le(dir, offset, 8);
    }
  }
  uint64_t dir_at = out.size() - o.prefix.size();
  out += dir;
  if (o.zip64) {
    uint64_t end64_at = out.size() - o.prefix.size();
    out += "PK\6\6";
    Le(out, 44, 8);
    Le(out, 45, 2), Le(out, 45, 2), Le(out, 0, 4), Le(out, 0, 4);
    Le(out, entries.size(), 8), Le(out, entries.size(), 8), Le(out, dir.size(), 8), Le(out, dir_at, 8);
    out += "PK\6\7";
    Le(out, 0, 4), Le(out, end64_at, 8), Le(out, 1, 4);
  }
  out += "PK\5\6";
  Le(out, 0, 2), Le(out, 0, 2);
  Le(out, o.zip64 ? 0xffff : entries.size(), 2);
  Le(out, o.zip64 ? 0xffff : entries.size(), 2);
  Le(out, o.zip64 ? 0xffffffff : dir.size(), 4);
  Le(out, o.zip64 ? 0xffffffff : dir_at, 4);
  Le(out, o.comment.size(), 2);
  return out + o.comment;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

enum class Pack { kTarGz, kZip, kPlainTar, kEmptyTarGz, kEmptyZip };

// Writes a package with one DESCRIPTION member (or none for the empty forms) to `path`; returns its bytes.
inline std::string MakePackage(const std::string& path, Pack kind,
                               const std::string& content = "Package: a\n") {
  std::string tar = TarMember("a/DESCRIPTION", content) + TarEnd();
  std::string bytes;
  switch (kind) {
    case Pack::kTarGz:
      bytes = Gzip(tar);
      break;
    case Pack::kPlainTar:
      bytes = tar;
      break;
    case Pack::kEmptyTarGz:
      bytes = Gzip(TarEnd());
      break;
    case Pack::kZip:
      bytes = Zip({{"a/DESCRIPTION", content, true}});
      break;
    case Pack::kEmptyZip:
      bytes = Zip({});
      break;
  }
  WriteBytes(path, bytes);
  return bytes;
}

}  // namespace kelvo::testing
