#include "client/archive_check.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/zlib_lib.h"

namespace kelvo::client {
namespace {

// The former reader's block sizes: file reads and decompressed output come in pieces of 64 KiB, and an error
// in a piece counts as soon as any of it is needed.
constexpr size_t kBlock = 64 * 1024;

uint16_t U16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
uint32_t U32(const char* p) {
  return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16;
}
uint64_t U64(const char* p) {
  return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32;
}

// Reads of one file, counted against kArchiveReadLimit.
class File {
 public:
  explicit File(const ByteSource& src) : src_(src) {}
  uint64_t size() const { return src_.size; }
  // Up to `len` bytes at `offset`: fewer at the end of the file; nullopt on a read error or past the limit.
  std::optional<std::string> At(uint64_t offset, size_t len) {
    if (offset >= src_.size) return std::string();
    len = static_cast<size_t>(std::min<uint64_t>(len, src_.size - offset));
    if (len > kArchiveReadLimit - read_) return std::nullopt;
    read_ += len;
    std::string out(len, '\0');
    size_t got = 0;
    while (got < len) {
      auto n = src_.read(offset + got, out.data() + got, len - got);
      if (!n) return std::nullopt;
      if (*n == 0) break;
      got += *n;
    }
    out.resize(got);
    return out;
  }

 private:
  const ByteSource& src_;
  uint64_t read_ = 0;
};

// A byte stream read ahead and consumed, as the former reader's filters were: blocks come from ReadBlock, and
// the first error sticks.
class Stream {
 public:
  virtual ~Stream() = default;
  // Everything buffered from the current position after making `n` bytes available where the stream has
  // them (so fewer only at its end); false after an error.
  bool Ahead(size_t n, std::string_view* out) {
    if (failed_) return false;
    while (buf_.size() - pos_ < n && !end_) {
      if (pos_ >= kBlock) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      int r = ReadBlock(buf_);
      if (r < 0) {
        failed_ = true;
        return false;
      }
      if (r == 0) end_ = true;
    }
    *out = std::string_view(buf_).substr(pos_);
    return true;
  }
  // Skips `n` bytes, or to the end; the number skipped.
  uint64_t Consume(uint64_t n) {
    uint64_t done = 0;
    std::string_view v;
    while (done < n) {
      if (buf_.size() == pos_ && (!Ahead(1, &v) || v.empty())) break;
      size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, buf_.size() - pos_));
      pos_ += take;
      done += take;
    }
    return done;
  }

 protected:
  // Appends the next block: 1 when it did, 0 at the end, -1 on an error.
  virtual int ReadBlock(std::string& out) = 0;

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool end_ = false;
  bool failed_ = false;
};

class FileStream : public Stream {
 public:
  explicit FileStream(File& f) : f_(f) {}

 protected:
  int ReadBlock(std::string& out) override {
    auto block = f_.At(at_, kBlock);
    if (!block) return -1;
    at_ += block->size();
    out += *block;
    return block->empty() ? 0 : 1;
  }

 private:
  File& f_;
  uint64_t at_ = 0;
};

// The length of the gzip member header at the stream's position, 0 when there is none (or it is cut short).
// The header checksum is not verified, as before.
size_t GzipHeader(Stream& s) {
  std::string_view p;
  size_t len = 10;
  if (!s.Ahead(len, &p) || p.size() < len) return 0;
  if (p.substr(0, 3) != "\x1f\x8b\x08") return 0;
  unsigned flags = static_cast<unsigned char>(p[3]);
  if (flags & 0xe0) return 0;
  if (flags & 4) {
    if (!s.Ahead(len + 2, &p) || p.size() < len + 2) return 0;
    len += U16(p.data() + len) + 2;
  }
  for (unsigned field : {8u, 16u}) {  // file name, comment: NUL-terminated
    if (!(flags & field)) continue;
    do {
      ++len;
      if (p.size() < len && (!s.Ahead(len, &p) || p.size() < len)) return 0;
    } while (p[len - 1] != '\0');
  }
  if (flags & 2) {
    if (!s.Ahead(len + 2, &p) || p.size() < len + 2) return 0;
    len += 2;
  }
  return len;
}

// Decompressed gzip members, one after another until something that is not a member header follows. Member
// trailers must be present but are not verified.
class GzipStream : public Stream {
 public:
  GzipStream(Stream& up, const zlib::Api& z) : up_(up), z_(z) {}
  ~GzipStream() override {
    if (in_member_) z_.inflate_end(&zs_);
  }

 protected:
  int ReadBlock(std::string& out) override {
    size_t old = out.size();
    out.resize(old + kBlock);
    zs_.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    zs_.avail_out = kBlock;
    int r = Fill();
    size_t made = kBlock - zs_.avail_out;
    out.resize(old + made);
    if (r < 0) return -1;
    return made > 0 ? 1 : 0;
  }

 private:
  int Fill() {
    std::string_view in;
    while (zs_.avail_out > 0 && !eof_) {
      if (!in_member_) {
        size_t len = GzipHeader(up_);
        if (len == 0) {
          eof_ = true;
          break;
        }
        up_.Consume(len);
        zs_.next_in = Z_NULL;
        zs_.avail_in = 0;
        if (z_.inflate_init2(&zs_, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) return -1;
        in_member_ = true;
      }
      if (!up_.Ahead(1, &in) || in.empty()) return -1;  // cut short
      uInt avail = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs_.avail_in = avail;
      int ret = z_.inflate(&zs_, Z_NO_FLUSH);
      if (ret != Z_OK && ret != Z_STREAM_END) return -1;
      up_.Consume(avail - zs_.avail_in);
      if (ret == Z_STREAM_END) {
        in_member_ = false;
        z_.inflate_end(&zs_);
        if (!up_.Ahead(8, &in) || in.size() < 8) return -1;  // the trailer
        up_.Consume(8);
      }
    }
    return 0;
  }

  Stream& up_;
  const zlib::Api& z_;
  z_stream zs_{};
  bool in_member_ = false;
  bool eof_ = false;
};

// ---- tar: the first header, with the extension headers that come before it ----

enum Status { kOk = 0, kEof = 1, kRetry = -10, kWarn = -20, kFailed = -25, kFatal = -30 };

bool NullBlock(std::string_view h) {
  return std::all_of(h.begin(), h.begin() + 512, [](char c) { return c == 0; });
}

int64_t AtolBase(const char* p, size_t n, int base) {
  int64_t maxval = INT64_MAX, limit = INT64_MAX / base, last = INT64_MAX % base;
  while (n && (*p == ' ' || *p == '\t')) ++p, --n;
  bool neg = false;
  if (n && *p == '-') {
    neg = true;
    ++p, --n;
    maxval = INT64_MIN;
    limit = -(INT64_MIN / base);
    last = -(INT64_MIN % base);
  }
  int64_t l = 0;
  if (n) {
    int digit = *p - '0';
    while (digit >= 0 && digit < base && n) {
      if (l > limit || (l == limit && digit >= last)) return maxval;
      l = l * base + digit;
      digit = *++p - '0';
      --n;
    }
  }
  return neg ? -l : l;
}

int64_t Atol256(const char* s, size_t n) {
  auto p = reinterpret_cast<const unsigned char*>(s);
  unsigned char c = *p, neg;
  uint64_t l;
  if (c & 0x40) {
    neg = 0xff;
    c |= 0x80;
    l = ~uint64_t{0};
  } else {
    neg = 0;
    c &= 0x7f;
    l = 0;
  }
  while (n > sizeof(int64_t)) {
    --n;
    if (c != neg) return neg ? INT64_MIN : INT64_MAX;
    c = *++p;
  }
  if ((c ^ neg) & 0x80) return neg ? INT64_MIN : INT64_MAX;
  while (--n > 0) {
    l = (l << 8) | c;
    c = *++p;
  }
  l = (l << 8) | c;
  return static_cast<int64_t>(l);
}

// A numeric header field: octal, or base-256 when the high bit of its first byte is set.
int64_t Atol(const char* p, size_t n) {
  return (*p & 0x80) ? Atol256(p, n) : AtolBase(p, n, 8);
}
int64_t Atol10(const std::string& s) {
  return AtolBase(s.c_str(), std::strlen(s.c_str()), 10);
}

bool Checksum(const char* h) {
  for (int i = 148; i < 156; ++i) {
    char c = h[i];
    if (c != ' ' && c != '\0' && (c < '0' || c > '7')) return false;
  }
  int sum = static_cast<int>(Atol(h + 148, 8));
  int u = 0, s = 0;
  for (int i = 0; i < 512; ++i) {
    bool field = i >= 148 && i < 156;
    u += field ? 32 : static_cast<unsigned char>(h[i]);
    s += field ? 32 : static_cast<signed char>(h[i]);
  }
  return sum == u || sum == s;
}

bool NumberField(const char* p, size_t n) {
  unsigned char marker = static_cast<unsigned char>(p[0]);
  if (marker == 128 || marker == 255 || marker == 0) return true;
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  while (i < n && p[i] >= '0' && p[i] <= '7') ++i;
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  return true;
}

// Whether a header block would be taken for tar at all.
bool TarBid(const char* h) {
  if (NullBlock(std::string_view(h, 512))) return true;
  if (!Checksum(h)) return false;
  char t = h[156];
  if (t != 0 && !(t >= '0' && t <= '9') && !(t >= 'A' && t <= 'Z') && !(t >= 'a' && t <= 'z')) return false;
  return NumberField(h + 100, 8) && NumberField(h + 108, 8) && NumberField(h + 116, 8) &&
         NumberField(h + 136, 12) && NumberField(h + 124, 12) && NumberField(h + 329, 8) &&
         NumberField(h + 337, 8);
}

class TarReader {
 public:
  explicit TarReader(Stream& s) : s_(s) {}

  // The verdict on the first entry: OK or a warning passes.
  bool FirstEntryReads() {
    int r = ReadHeader();
    if (!sparse_ && !AddSparse(0, remaining_)) return false;
    return r == kOk || r == kWarn;
  }

 private:
  bool AddSparse(int64_t offset, int64_t size) {
    sparse_ = true;
    return !(size < 0 || offset < 0 || offset > INT64_MAX - size);
  }

  // The body of an extension header (at most 1 MiB), padded to whole blocks.
  int ReadBody(const char* h, std::string* out) {
    int64_t size = Atol(h + 124, 12);
    if (size > 1048576 || size < 0) return kFatal;
    size_t padded = static_cast<size_t>((size + 511) & ~511);
    std::string_view v;
    if (!s_.Ahead(padded, &v) || v.size() < padded) return kFatal;
    out->assign(v.substr(0, static_cast<size_t>(size)));
    s_.Consume(padded);
    return kOk;
  }

  int ReadHeader() {
    std::string_view v;
    if (!s_.Ahead(512, &v)) return kFatal;
    if (v.empty()) return kEof;
    if (v.size() < 512) return kFatal;
    std::string h(v.substr(0, 512));
    s_.Consume(512);
    if (NullBlock(h)) {
      if (s_.Ahead(512, &v) && v.size() >= 512 && NullBlock(v)) s_.Consume(512);
      return kEof;
    }
    if (!Checksum(h.data())) return kRetry;
    if (++depth_ > 32) return kWarn;

    int err;
    std::string body;
    switch (h[156]) {
      case 'A':
        pax_format_ = true;
        err = ReadBody(h.data(), &body);
        if (err != kOk) return err;
        err = ReadHeader();
        if (err != kOk && err != kWarn) return err;
        err = SolarisAcl(h.data(), body);
        break;
      case 'g':
        pax_format_ = true;
        err = ReadBody(h.data(), &body);
        if (err != kOk) return err;
        err = ReadHeader();
        if (err == kEof) return err;
        break;
      case 'K':
      case 'L':
        err = ReadBody(h.data(), &body);
        if (err != kOk) return err;
        err = ReadHeader();
        if (err != kOk && err != kWarn) return err;
        if (h[156] == 'K') err = kOk;
        break;
      case 'V':
        err = ReadHeader();
        break;
      case 'X':
      case 'x': {
        pax_format_ = true;
        err = ReadBody(h.data(), &body);
        if (err != kOk) return err;
        err = ReadHeader();
        if (err != kOk && err != kWarn) return err;
        err = std::min(err, PaxHeader(body));
        break;
      }
      default: {
        bool gnu = std::memcmp(h.data() + 257, "ustar  \0", 8) == 0;
        bool ustar = !gnu && std::memcmp(h.data() + 257, "ustar", 5) == 0;
        if (!ustar) pax_format_ = false;
        // A hard link's size counts only in a pax archive; a plain ustar one is judged as the first header
        // is.
        bool link_body = ustar && (pax_format_ ||
                                   std::memcmp(h.data() + 257,
                                               "ustar\0"
                                               "00",
                                               8) != 0 ||
                                   !TarBid(h.data()));
        err = Common(h.data(), link_body);
        if (err == kOk && gnu) err = GnuSparse(h.data());
      }
    }
    if (err == kFatal) return err;
    --depth_;
    if (err == kOk || err == kWarn) {
      if (sparse_pending_) {
        if (sparse_major_ == 1 && sparse_minor_ == 0) {
          sparse_pending_ = false;
          int64_t n = GnuSparse10();
          if (n < 0) return static_cast<int>(n);
          remaining_ -= n;
        } else {
          return kWarn;
        }
        sparse_pending_ = false;
      }
      return err;
    }
    return kFatal;
  }

  int Common(const char* h, bool link_body) {
    int64_t size = Atol(h + 124, 12);
    if (size < 0 || size == INT64_MAX) return kFatal;
    remaining_ = size;
    switch (h[156]) {
      case '1':
        if (!link_body) remaining_ = 0;
        break;
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
        remaining_ = 0;
        break;
      case '0':
      case 'S':
        sparse_allowed_ = true;
        break;
    }
    return kOk;
  }

  // The old GNU sparse map: four entries in the header, more in extension blocks.
  int GnuSparse(const char* h) {
    auto parse = [&](const char* map, int n) {
      for (; n > 0 && map[0] != 0; --n, map += 24)
        if (!AddSparse(Atol(map, 12), Atol(map + 12, 12))) return false;
      return true;
    };
    if (h[386] == 0) return kOk;
    if (!parse(h + 386, 4)) return kFatal;
    if (h[482] == 0) return kOk;
    std::string_view v;
    bool more = true;
    while (more) {
      if (!s_.Ahead(512, &v) || v.size() < 512) return kFatal;
      std::string ext(v.substr(0, 512));
      s_.Consume(512);
      if (!parse(ext.data(), 21)) return kFatal;
      more = ext[504] != 0;
    }
    return kOk;
  }

  int SolarisAcl(const char* h, const std::string& acl) {
    size_t size = static_cast<size_t>(Atol(h + 124, 12));
    int64_t type = 0;
    size_t i = 0;
    for (; i < acl.size() && i < size && acl[i] != '\0'; ++i) {
      if (acl[i] < '0' || acl[i] > '7') return kWarn;
      type = (type << 3) + (acl[i] - '0');
      if (type > 077777777) return kWarn;
    }
    int kind = static_cast<int>(type) & ~0777777;
    if (kind != 01000000 && kind != 03000000) return kWarn;
    if (i + 1 >= size) return kWarn;
    return kOk;
  }

  int PaxHeader(std::string attr) {
    int err = kOk;
    size_t at = 0;
    while (at < attr.size()) {
      size_t len = 0, l = attr.size() - at, p = at;
      while (l > 0) {
        if (attr[p] == ' ') {
          ++p, --l;
          break;
        }
        if (attr[p] < '0' || attr[p] > '9') return kWarn;
        len = len * 10 + (attr[p] - '0');
        if (len > 999999) return kWarn;
        ++p, --l;
      }
      if (len > attr.size() - at || len < 1 || attr[at + len - 1] != '\n') return kWarn;
      attr[at + len - 1] = '\0';
      if (attr[p] == '=') return -1;  // taken for a failure by the caller unless the next header warned
      size_t eq = p;
      while (attr[eq] && attr[eq] != '=') ++eq;
      if (attr[eq] == '\0') return kWarn;
      std::string key = attr.substr(p, eq - p);
      std::string value(attr.c_str() + eq + 1);
      int r = PaxAttribute(key, value);
      if (r == kFatal) return r;
      err = std::min(err, r);
      at += len;
    }
    return err;
  }

  int PaxAttribute(const std::string& key, const std::string& value) {
    if (key.starts_with("GNU.sparse")) {
      if (!sparse_allowed_) return kFatal;
      if (key == "GNU.sparse.numblocks") {
        sparse_offset_ = sparse_numbytes_ = -1;
        sparse_major_ = sparse_minor_ = 0;
      } else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
        (key == "GNU.sparse.offset" ? sparse_offset_ : sparse_numbytes_) = Atol10(value);
        if (sparse_numbytes_ != -1) {
          if (!AddSparse(sparse_offset_, sparse_numbytes_)) return kFatal;
          sparse_offset_ = sparse_numbytes_ = -1;
        }
      } else if (key == "GNU.sparse.map") {
        sparse_major_ = 0;
        sparse_minor_ = 1;
        if (!SparseMap(value)) return kWarn;
      } else if (key == "GNU.sparse.major") {
        sparse_major_ = static_cast<int>(Atol10(value));
        sparse_pending_ = true;
      } else if (key == "GNU.sparse.minor") {
        sparse_minor_ = static_cast<int>(Atol10(value));
        sparse_pending_ = true;
      }
    } else if (key == "SUN.holesdata") {
      return SolarisHoles(value);
    } else if (key == "size") {
      remaining_ = Atol10(value);
    }
    return kOk;
  }

  // "offset,size,offset,size...": false on anything else.
  bool SparseMap(const std::string& v) {
    int64_t offset = -1;
    size_t p = 0;
    for (;;) {
      size_t e = p;
      for (; e < v.size() && v[e] != ','; ++e)
        if (v[e] < '0' || v[e] > '9') return false;
      int64_t n = AtolBase(v.data() + p, e - p, 10);
      if (n < 0) return false;
      if (offset < 0) {
        offset = n;
      } else {
        if (!AddSparse(offset, n)) return false;
        offset = -1;
      }
      if (e == v.size()) return true;
      p = e + 1;
    }
  }

  int SolarisHoles(const std::string& v) {
    if (v.empty() || v[0] != ' ') return kWarn;
    int64_t end = 0;
    size_t p = 1;
    for (;;) {
      size_t e = p;
      for (; e < v.size() && v[e] != ' '; ++e)
        if (v[e] < '0' || v[e] > '9') return kWarn;
      int64_t start = end;
      end = AtolBase(v.data() + p, e - p, 10);
      if (end < 0) return kWarn;
      if (start < end && !AddSparse(start, end - start)) return kFatal;
      if (e == v.size()) return kOk;
      p = e + 1;
    }
  }

  // One line of the sparse map at the start of the data, at most `limit` bytes with its line end.
  int64_t ReadLine(int64_t limit, std::string* line) {
    std::string_view v;
    size_t want = static_cast<size_t>(std::clamp<int64_t>(limit, 1, 100));
    if (!s_.Ahead(want, &v) || v.empty()) return kFatal;
    size_t nl = v.find('\n');
    if (nl == std::string_view::npos || static_cast<int64_t>(nl + 1) > limit) return kFatal;
    line->assign(v.substr(0, nl + 1));
    s_.Consume(nl + 1);
    return static_cast<int64_t>(nl + 1);
  }

  int64_t SparseNumber(int64_t* rest) {
    std::string line;
    do {
      int64_t n = ReadLine(std::min<int64_t>(*rest, 100), &line);
      if (n <= 0) return kFatal;
      *rest -= n;
    } while (line[0] == '#');
    int64_t l = 0;
    for (char c : line) {
      if (c == '\n') return l;
      if (c < '0' || c > '9') return kWarn;
      int digit = c - '0';
      l = (l > INT64_MAX / 10 || (l == INT64_MAX / 10 && digit > INT64_MAX % 10)) ? INT64_MAX
                                                                                  : l * 10 + digit;
    }
    return kWarn;
  }

  // The sparse map of the 1.0 format, written before the data; the bytes it took.
  int64_t GnuSparse10() {
    sparse_ = false;
    int64_t rest = remaining_;
    int entries = static_cast<int>(SparseNumber(&rest));
    if (entries < 0) return kFatal;
    while (entries-- > 0) {
      int64_t offset = SparseNumber(&rest);
      if (offset < 0) return kFatal;
      int64_t size = SparseNumber(&rest);
      if (size < 0) return kFatal;
      if (!AddSparse(offset, size)) return kFatal;
    }
    int64_t used = remaining_ - rest;
    int64_t skip = 0x1ff & -used;
    if (skip > rest) return kFatal;
    if (s_.Consume(static_cast<uint64_t>(skip)) != static_cast<uint64_t>(skip)) return kFatal;
    return used + skip;
  }

  Stream& s_;
  int depth_ = 0;
  int64_t remaining_ = 0;  // bytes of the entry's data
  bool sparse_ = false;    // a sparse map was given (even a malformed one)
  bool sparse_allowed_ = false;
  bool sparse_pending_ = false;
  bool pax_format_ = false;
  int sparse_major_ = 0, sparse_minor_ = 0;
  int64_t sparse_offset_ = 0, sparse_numbytes_ = 0;
};

Result<bool> TarGz(File& file) {
  FileStream plain(file);
  std::vector<std::unique_ptr<GzipStream>> layers;
  Stream* top = &plain;
  std::optional<const zlib::Api*> z;
  // Like the former reader, a gzip stream inside a gzip stream is unwrapped too, up to 25 deep.
  while (GzipHeader(*top) != 0) {
    if (layers.size() == 25) return false;
    if (!z) {
      auto loaded = zlib::Load();
      if (!loaded) return std::unexpected(loaded.error());
      z = *loaded;
    }
    layers.push_back(std::make_unique<GzipStream>(*top, **z));
    top = layers.back().get();
  }
  if (layers.empty()) return false;  // a plain tar would read, but only gzip counts
  std::string_view v;
  if (!top->Ahead(512, &v) || v.size() < 512 || !TarBid(v.data())) return false;
  return TarReader(*top).FirstEntryReads();
}

// ---- ZIP: the end record, the whole central directory, and the local header of the entry stored first ----

constexpr unsigned kIfmt = 0170000, kIfreg = 0100000, kIfdir = 0040000, kIflnk = 0120000, kIfifo = 0010000;

struct ZipEntry {
  int64_t local_offset = 0;
  uint64_t compressed = 0, uncompressed = 0;
  unsigned system = 0, mode = 0;
};

unsigned ModeFrom(unsigned system, uint32_t attributes) {
  if (system == 3) return attributes >> 16;
  if (system == 0) {
    unsigned mode = (attributes & 0x10) ? (kIfdir | 0775) : (kIfreg | 0664);
    if (attributes & 0x01) mode &= 0555;
    return mode;
  }
  return 0;
}

bool ZipExtra(std::string_view p, ZipEntry& e) {
  size_t n = p.size();
  if (n == 0) return true;
  if (n < 4) return false;
  size_t off = 0;
  while (off + 4 <= n) {
    unsigned id = U16(p.data() + off);
    size_t size = U16(p.data() + off + 2);
    off += 4;
    if (off + size > n) return false;
    switch (id) {
      case 0x0001: {
        auto wide = [&](auto& field, uint64_t marker) {
          if (field != marker) return true;
          if (size < 8 || U64(p.data() + off) > INT64_MAX) return false;
          field = U64(p.data() + off);
          off += 8, size -= 8;
          return true;
        };
        int64_t local = e.local_offset;
        if (!wide(e.uncompressed, 0xffffffff) || !wide(e.compressed, 0xffffffff)) return false;
        if (local == 0xffffffff) {
          if (size < 8 || U64(p.data() + off) > INT64_MAX) return false;
          e.local_offset = static_cast<int64_t>(U64(p.data() + off));
          off += 8, size -= 8;
        }
        break;
      }
      case 0x5455:
        if (size == 0) return false;
        break;
      case 0x6c78: {  // "xl": the central directory's attributes, in a local header
        if (size < 1) break;
        unsigned bitmap = static_cast<unsigned char>(p[off]), last = bitmap;
        ++off, --size;
        while ((last & 0x80) && size >= 1) last = static_cast<unsigned char>(p[off]), ++off, --size;
        if (bitmap & 1) {
          if (size < 2) break;
          e.system = U16(p.data() + off) >> 8;
          off += 2, size -= 2;
        }
        if (bitmap & 2) {
          if (size < 2) break;
          off += 2, size -= 2;
        }
        if (bitmap & 4) {
          if (size < 4) break;
          e.mode = ModeFrom(e.system, U32(p.data() + off));
          off += 4, size -= 4;
        }
        break;
      }
      case 0x9901:
        if (size < 6) return false;
        break;
    }
    off += size;
  }
  return true;  // up to three bytes after the last field are ignored
}

bool Sig(std::string_view p, const char* sig) {
  return p.size() >= 4 && std::memcmp(p.data(), sig, 4) == 0;
}

// The end record the former reader would find: the last one in the final 16 KiB whose fields agree, or the
// zip64 record its locator names. Sets the directory's recorded and actual offsets.
bool ZipEnd(File& f, int64_t* dir_offset, int64_t* dir_start) {
  uint64_t tail = std::min<uint64_t>(16384, f.size());
  auto t = f.At(f.size() - tail, static_cast<size_t>(tail));
  if (!t || t->size() != tail) return false;
  for (int64_t i = static_cast<int64_t>(tail) - 22; i > 0; --i) {
    if (!Sig(std::string_view(*t).substr(i), "PK\5\6")) continue;
    const char* p = t->data() + i;
    int64_t at = static_cast<int64_t>(f.size() - tail) + i;
    bool ok = false;
    uint32_t size = U32(p + 12), offset = U32(p + 16);
    if (U16(p + 4) == 0 && U16(p + 6) == 0 && U16(p + 10) == U16(p + 8) &&
        static_cast<uint32_t>(offset + size) <= at) {  // summed in 32 bits, as before
      *dir_offset = offset;
      *dir_start = at - size;
      ok = true;
    }
    if (i >= 20 && Sig(std::string_view(*t).substr(i - 20), "PK\6\7")) {
      const char* loc = p - 20;
      int64_t rec_at = static_cast<int64_t>(U64(loc + 8));
      if (U32(loc + 4) == 0 && U32(loc + 16) == 1 && rec_at >= 0) {
        auto rec = f.At(static_cast<uint64_t>(rec_at), 56);
        if (rec && rec->size() == 56) {
          int64_t len = static_cast<int64_t>(U64(rec->data() + 4) + 12);
          if (len >= 56 && len <= 16384) rec = f.At(static_cast<uint64_t>(rec_at), static_cast<size_t>(len));
          if (len >= 56 && len <= 16384 && rec && rec->size() == static_cast<size_t>(len) &&
              U32(rec->data() + 16) == 0 && U32(rec->data() + 20) == 0 &&
              U64(rec->data() + 24) == U64(rec->data() + 32)) {
            *dir_offset = *dir_start = static_cast<int64_t>(U64(rec->data() + 48));
            ok = true;
          }
        }
      }
    }
    return ok;
  }
  return false;
}

// An archive whose last end record lists no entries and ends the file: valid, though the former reader found
// no end record this close to the start and needed this rule beside it.
bool EmptyZip(File& f) {
  if (f.size() < 22) return false;
  uint64_t span = std::min<uint64_t>(f.size(), 22 + 65535);
  auto tail = f.At(f.size() - span, static_cast<size_t>(span));
  if (!tail || tail->size() != span) return false;
  for (size_t at = span - 22 + 1; at-- > 0;) {
    if (!Sig(std::string_view(*tail).substr(at), "PK\5\6")) continue;
    return at + 22 + U16(tail->data() + at + 20) == span && U16(tail->data() + at + 10) == 0;
  }
  return false;
}

Result<bool> Zip(File& f) {
  if (EmptyZip(f)) return true;
  if (f.size() == 0) return false;
  int64_t dir_offset = 0, start = 0;
  if (!ZipEnd(f, &dir_offset, &start)) return false;

  // The directory is searched for from where the end record says it starts, so that bytes put before the
  // archive (a self-extractor) shift every offset by the same amount.
  if (start < 0 || static_cast<uint64_t>(start) + 20 > f.size()) return false;
  uint64_t pos = static_cast<uint64_t>(start);
  for (;;) {
    if (pos + 4 >= f.size()) return false;
    auto chunk = f.At(pos, kBlock);
    if (!chunk) return false;
    size_t found = std::string::npos;
    for (size_t i = 0; i + 4 <= chunk->size() && pos + i + 4 < f.size(); ++i) {
      std::string_view w(chunk->data() + i, 4);
      if (w == "PK\1\2" || w == "PK\5\6" || w == "PK\6\6") {
        found = i;
        break;
      }
    }
    if (found != std::string::npos) {
      pos += found;
      break;
    }
    if (chunk->size() < 4) return false;
    pos += chunk->size() - 3;
  }
  int64_t correction = static_cast<int64_t>(pos) - dir_offset;

  std::optional<ZipEntry> first;
  for (;;) {
    auto head = f.At(pos, 46);
    if (!head || head->size() < 4) return false;
    if (Sig(*head, "PK\6\6") || Sig(*head, "PK\5\6")) break;
    if (!Sig(*head, "PK\1\2") || head->size() < 46) return false;
    const char* h = head->data();
    ZipEntry e;
    e.system = static_cast<unsigned char>(h[5]);
    e.compressed = U32(h + 20);
    e.uncompressed = U32(h + 24);
    size_t name = U16(h + 28), extra = U16(h + 30), comment = U16(h + 32);
    e.mode = ModeFrom(e.system, U32(h + 38));
    e.local_offset = int64_t{U32(h + 42)} + correction;
    auto rest = f.At(pos + 46, name + extra);
    if (!rest || rest->size() < name + extra) return false;
    if (!ZipExtra(std::string_view(*rest).substr(name), e)) return false;
    if (!first || e.local_offset < first->local_offset) first = e;
    pos += 46 + name + extra + comment;
  }
  if (!first) return true;  // no entries: an empty archive

  ZipEntry e = *first;
  if (e.local_offset < 0) return false;
  uint64_t at = static_cast<uint64_t>(e.local_offset);
  auto head = f.At(at, 30);
  if (!head || head->size() < 30 || !Sig(*head, "PK\3\4")) return false;
  const char* h = head->data();
  unsigned flags = U16(h + 6);
  if ((flags & 0x2000) && (flags & 0x01) && (flags & 0x40)) return false;  // even the names are encrypted
  e.system = static_cast<unsigned char>(h[5]);
  uint64_t central_compressed = e.compressed;
  e.compressed = U32(h + 18);
  e.uncompressed = U32(h + 22);
  size_t name_len = U16(h + 26), extra_len = U16(h + 28);
  auto name = f.At(at + 30, name_len);
  if (!name || name->size() < name_len) return false;
  auto extra = f.At(at + 30 + name_len, extra_len);
  if (!extra || extra->size() < extra_len) return false;
  if (!ZipExtra(*extra, e)) return false;

  // The entry's type, as the former reader settled it, matters for one case: a symbolic link's target is
  // read.
  std::string path = name->substr(0, name->find('\0'));
  if ((e.mode & kIfmt) == kIfifo) e.mode = (e.mode & ~kIfmt) | kIfreg;
  if (e.mode == 0) e.mode = 0664;
  if (e.system == 0 && path.find('/') == std::string::npos) std::replace(path.begin(), path.end(), '\\', '/');
  if ((e.mode & kIfmt) != kIfdir && !path.empty() && path.back() == '/') e.mode = (e.mode & ~kIfmt) | kIfdir;
  if (e.compressed == 0) e.compressed = central_compressed;
  if ((e.mode & kIfmt) == kIflnk) {
    if (e.compressed > 64 * 1024) return false;
    uint64_t target_at = at + 30 + name_len + extra_len;
    auto target = f.At(target_at, static_cast<size_t>(e.compressed));
    if (!target) return false;
    int method = static_cast<signed char>(h[8]);  // only the low byte was kept
    if (method == 0) return target->size() == e.compressed;
    if (method != 8) return false;  // other methods (LZMA among them) are refused here
    // A deflated target is decompressed in one step, which must not fail.
    auto z = zlib::Load();
    if (!z) return std::unexpected(z.error());
    z_stream zs{};
    std::string out(256 * 1024, '\0');
    if ((*z)->inflate_init2(&zs, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(target->data());
    zs.avail_in = static_cast<uInt>(target->size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int ret = (*z)->inflate(&zs, Z_NO_FLUSH);
    (*z)->inflate_end(&zs);
    return ret == Z_OK || ret == Z_STREAM_END;
  }
  return true;
}

}  // namespace

Result<bool> IsPackageArchive(const ByteSource& src, ArchiveKind kind) {
  File file(src);
  if (kind == ArchiveKind::kZip) return Zip(file);
  return TarGz(file);
}

}  // namespace kelvo::client
