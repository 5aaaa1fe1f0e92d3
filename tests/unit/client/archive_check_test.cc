// Which files pass as packages: a table of archives in every tar header form, gzip framing and ZIP layout
// worth telling apart, each with the verdict the upload check gives it.
#include "client/archive_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "client/packages.h"
#include "commands/package_files.h"

namespace kelvo::client {
namespace {

using namespace kelvo::testing;

// Builds archives in memory, whole or deliberately damaged, and checks how the package check
// judges them. Small builders make or alter one tar header, gzip member or ZIP end record, and
// Cases combines them into rows with an expected verdict. The fixture writes a row's bytes to a
// temporary file and passes it to validatePackages, while the last test calls IsPackageArchive on
// a source in memory that counts the bytes it hands out. The 24 bytes of text here are the usual
// member content, so a size field that has to match them reads 24.
const std::string kDesc = "Package: a\nVersion: 1.0\n";

// Bytes that do not compress, so that a gzip stream of them is as long as they are.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  // The generator's state must not be zero: shifts and xors of zero give zero, and the output
  // would be constant. The fixed seed also makes the bytes the same on every run.
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string Ustar() {
  return TarMember("a/DESCRIPTION", kDesc) + TarEnd();
}

// A gzip member with every optional header field, around raw deflate data of `data`.
std::string GzipWithHeader(const std::string& data, unsigned char flags, unsigned char method = 8) {
  // The fixed part of a gzip header: two magic bytes, method, flags, four bytes of time, extra
  // flags and the system code. It is ten bytes long, which is what lets the header made by Gzip be
  // cut off at the same length below.
  std::string out = {'\x1f', '\x8b', static_cast<char>(method), static_cast<char>(flags), 0, 0, 0, 0, 0, 3};
  // The gzip format puts the optional fields in the order extra, name, comment, header checksum,
  // so flag 2 is handled last although its bit is the lowest. The extra field is a little-endian
  // length of 4, then a subfield "ab" whose own length is 0, six bytes in total.
  if (flags & 4)
    out += std::string(
        "\x04\x00"
        "ab\x00\x00",
        6);
  // The explicit length of 9 keeps the NUL that ends the name; built from the bare literal, the
  // string would stop before it.
  if (flags & 8) out += std::string("name.tar\0", 9);
  if (flags & 16) out += std::string("a comment\0", 10);
  // These two bytes are constants, not computed from the header, and the row that sets this flag
  // still expects a pass.
  if (flags & 2) out += std::string("\x12\x34", 2);
  // The gzip trailer covers the uncompressed data and not the header, so the trailer made here
  // still fits once the header has been exchanged.
  std::string whole = Gzip(data);
  return out + whole.substr(10);  // zlib's own header is 10 bytes without optional fields
}

// `h` with one field overwritten and the checksum made right again.
std::string Patched(std::string h, size_t at, const std::string& bytes, bool fix_sum = true) {
  // Overwrites in place, so the header keeps its length as long as the new bytes fit. The rows use
  // the offsets of the tar header: 0 name, 100 mode, 124 size, 148 checksum, 156 type flag.
  h.replace(at, bytes.size(), bytes);
  // Without a new checksum the header would be refused for its sum, whatever the patched field
  // holds. Rows about the checksum itself pass false.
  if (fix_sum) TarChecksum(h);
  return h;
}

// The checksum as old tars computed it, over signed bytes.
std::string SignedSum(std::string h) {
  // A tar checksum is taken with its own eight bytes, 148 to 155, read as spaces, so they are
  // blanked before summing.
  std::memset(h.data() + 148, ' ', 8);
  int sum = 0;
  // A byte of 0x80 or above counts 256 less than in the unsigned sum: 0xe9 adds -23 instead of
  // 233. The row using this has two such bytes in its name, so its two sums differ by 512; with
  // plain ASCII they would be equal and the row would prove nothing.
  for (char c : h) sum += static_cast<signed char>(c);
  TarOctal(h, 148, 7, static_cast<unsigned>(sum));
  h[155] = ' ';
  return h;
}

// Puts an extended header in front of an ordinary archive, so the check has to get past it to the
// real member. In the pax format type 'x' applies to the next member and 'g' to those that follow.
std::string WithPax(const std::string& records, char type = 'x') {
  return TarMember("PaxHeaders/DESCRIPTION", records, TarForm::kUstar, type) + Ustar();
}

// Counts from the end, so it fits a ZIP without a comment, where the 22-byte end record comes
// last. 18 from the end is offset 4 of the record, the disk number; 6 from the end is offset 16,
// the directory offset, whose low two bytes become 0xffff.
std::string ZipEndPatched(std::string zip, size_t from_end, const std::string& bytes) {
  zip.replace(zip.size() - from_end, bytes.size(), bytes);
  return zip;
}

struct Case {
  const char* name;
  std::string bytes;
  // What the file is passed off as, not what it holds: the row "zip named as a tar" has ZIP bytes
  // and false here.
  bool zip;
  bool valid;
};

std::vector<Case> Cases() {
  const std::string ustar = Ustar();
  const std::string gz = Gzip(ustar);
  // Noise keeps the compressed stream near 300000 bytes, so three fifths of it is about 180000,
  // well past 64 KiB. Compressible content would shrink the cut to within the first 64 KiB, and
  // the row would test something else.
  const std::string big = Gzip(TarMember("a/DESCRIPTION", Noise(300000)) + TarEnd());
  // A header that announces 24 bytes of content without carrying them; rows append kDesc where the
  // content matters.
  const std::string header = TarHeader("a/DESCRIPTION", kDesc.size());
  // Longer than the 100 bytes of a tar name field, so the full name has to travel in a long-name
  // member and the next header holds its first 100 characters.
  std::string long_name(150, 'n');
  const std::string zip = Zip({{"a/DESCRIPTION", kDesc, true}, {"a/NAMESPACE", "export(f)\n"}});
  std::string bad_local = zip;
  // A local header starts with the bytes "PK", 3, 4; this turns the 4 into a 5 and leaves the
  // central directory as it was.
  bad_local[3] = 5;
  std::string sizes_differ = zip;
  sizes_differ[22] ^= 1;  // the first local header's uncompressed size
  // Near-identical rows mark the limits of the check. A small stream without its full eight-byte
  // trailer is refused, yet one with eight wrong bytes there passes, so the trailer must be
  // present but its values are not compared. Likewise the small archive cut in half fails, while
  // the big one cut beyond 64 KiB passes.
  return {
      // tar header forms
      {"ustar", gz, false, true},
      {"v7", Gzip(TarMember("a/DESCRIPTION", kDesc, TarForm::kV7) + TarEnd()), false, true},
      {"gnu", Gzip(TarMember("a/DESCRIPTION", kDesc, TarForm::kGnu) + TarEnd()), false, true},
      {"pax extended header first",
       Gzip(WithPax(PaxRecord("path", "a/DESCRIPTION") + PaxRecord("mtime", "1.5"))), false, true},
      {"pax global header first", Gzip(WithPax(PaxRecord("comment", "built"), 'g')), false, true},
      {"gnu long name first",
       Gzip(TarMember("././@LongLink", long_name + '\0', TarForm::kGnu, 'L') +
            TarMember(long_name.substr(0, 100), kDesc, TarForm::kGnu) + TarEnd()),
       false, true},
      {"directory first", Gzip(TarMember("a/", "", TarForm::kUstar, '5') + ustar), false, true},
      {"header without its content", Gzip(header), false, true},
      {"old checksum over signed bytes", Gzip(SignedSum(Patched(header, 0, "\xe9t\xe9/DESCRIPTION"))), false,
       true},
      {"base-256 size", Gzip(Patched(header, 124, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x18", 12)) + kDesc),
       false, true},
      // tar headers refused
      {"empty tar", Gzip(TarEnd()), false, false},
      {"one zero block", Gzip(std::string(512, '\0')), false, false},
      {"less than a block", Gzip(ustar.substr(0, 300)), false, false},
      {"checksum wrong", Gzip(Patched(header, 0, "b", false) + kDesc), false, false},
      {"checksum not octal", Gzip(Patched(header, 148, "0001x34", false) + kDesc), false, false},
      {"type flag not a letter or digit", Gzip(Patched(header, 156, "!")), false, false},
      {"mode not octal", Gzip(Patched(header, 100, "9")), false, false},
      {"size not octal", Gzip(Patched(header, 124, "zzzzzzzzzzz")), false, false},
      {"negative base-256 size", Gzip(Patched(header, 124, std::string(12, '\xff'))), false, false},
      {"pax header and nothing after",
       Gzip(TarMember("PaxHeaders/x", PaxRecord("path", "x"), TarForm::kUstar, 'x') + TarEnd()), false,
       false},
      {"pax header cut short", Gzip(TarHeader("PaxHeaders/x", 2000, 'x')), false, false},
      {"pax record malformed", Gzip(WithPax("garbage\n")), false, true},
      {"pax key empty", Gzip(WithPax("9 =value\n")), false, false},
      {"pax size negative", Gzip(WithPax(PaxRecord("size", "-5"))), false, false},
      // gzip framing
      {"gzip of nothing", Gzip(""), false, false},
      {"truncated gzip", gz.substr(0, gz.size() / 2), false, false},
      {"truncated gzip past the first 64 KiB", big.substr(0, big.size() * 3 / 5), false, true},
      {"gzip without its trailer", gz.substr(0, gz.size() - 8), false, false},
      {"gzip trailer cut short", gz.substr(0, gz.size() - 4), false, false},
      {"gzip trailer wrong", gz.substr(0, gz.size() - 8) + std::string(8, '\x55'), false, true},
      {"two members", Gzip(ustar.substr(0, 300)) + Gzip(ustar.substr(300)), false, true},
      {"empty member first", Gzip("") + gz, false, true},
      {"bytes after the stream", gz + "trailing text", false, true},
      {"gzip inside gzip", Gzip(gz), false, true},
      {"optional header fields", GzipWithHeader(ustar, 2 | 4 | 8 | 16), false, true},
      {"reserved header flag", GzipWithHeader(ustar, 0x20), false, false},
      {"method not deflate", GzipWithHeader(ustar, 0, 7), false, false},
      {"corrupt deflate data", gz.substr(0, 20) + std::string(40, '\xff') + gz.substr(60), false, false},
      {"gzip of text", Gzip("just some text\n"), false, false},
      {"gzip of a zip", Gzip(zip), false, false},
      {"plain tar", ustar, false, false},
      {"text", "just some text\n", false, false},
      {"empty file", "", false, false},
      {"zip named as a tar", zip, false, false},
      // ZIP
      {"zip", zip, true, true},
      {"zip stored", Zip({{"a/DESCRIPTION", kDesc}}), true, true},
      {"empty zip", Zip({}), true, true},
      {"empty zip with a comment", Zip({}, {.zip64 = false, .prefix = "", .comment = "made by hand"}), true,
       true},
      {"empty zip with a long comment",
       Zip({}, {.zip64 = false, .prefix = "", .comment = std::string(20000, 'c')}), true, true},
      {"zip64", Zip({{"a/DESCRIPTION", kDesc, true}}, {.zip64 = true, .prefix = "", .comment = ""}), true,
       true},
      {"zip after a stub",
       Zip({{"a/DESCRIPTION", kDesc}}, {.zip64 = false, .prefix = std::string(5000, 's'), .comment = ""}),
       true, true},
      {"local sizes differ from the directory", sizes_differ, true, true},
      {"zip with a long comment",
       Zip({{"a/DESCRIPTION", kDesc}}, {.zip64 = false, .prefix = "", .comment = std::string(20000, 'c')}),
       true, false},
      {"local header signature wrong", bad_local, true, false},
      {"zip cut short", zip.substr(0, zip.size() / 2), true, false},
      {"zip without its end record", zip.substr(0, zip.size() - 22), true, false},
      {"end record on another disk", ZipEndPatched(zip, 18, "\1"), true, false},
      {"directory offset past the end", ZipEndPatched(zip, 6, "\xff\xff"), true, false},
      {"text named as a zip", "just some text\n", true, false},
      {"tar.gz named as a zip", gz, true, false},
  };
}

class ArchiveCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not mkdtemp: the same table runs in the Windows build.
    auto dir =
        std::filesystem::temp_directory_path() / ("kelvo-archive-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    dir_ = dir.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The name and the distribution are chosen together, because a ZIP without "windows", or a
  // tar.gz with it, is refused for that alone. Matched this way, the verdict depends on the
  // contents.
  bool Valid(const std::string& bytes, bool zip) {
    std::string path = dir_ + (zip ? "/p.zip" : "/p.tar.gz");
    WriteBytes(path, bytes);
    return bool(validatePackages({path}, zip ? "windows" : ""));
  }
  std::string dir_;
};

TEST_F(ArchiveCheckTest, VerdictsOfTheFixtureTable) {
  for (const auto& c : Cases()) EXPECT_EQ(Valid(c.bytes, c.zip), c.valid) << c.name;
}

// Only headers are read: a package with 32 MiB of data costs the same as a small one.
TEST_F(ArchiveCheckTest, ReadsTheHeadersNotTheData) {
  // 32 << 20 is 33554432 bytes. They must not compress, or a check that read the whole stream
  // could still stay under the limit below.
  const std::string data = Noise(32 << 20);
  struct Case {
    const char* name;
    std::string bytes;
    ArchiveKind kind;
  } cases[] = {
      {"tar.gz, data after the stream", Gzip(Ustar()) + data, ArchiveKind::kTarGz},
      {"tar.gz, data in the first member", Gzip(TarMember("a/DESCRIPTION", kDesc) + TarMember("a/big", data)),
       ArchiveKind::kTarGz},
      {"zip", Zip({{"a/DESCRIPTION", kDesc}, {"a/big", data}}), ArchiveKind::kZip},
  };
  for (const auto& c : cases) {
    uint64_t read = 0;
    ByteSource src{c.bytes.size(), [&](uint64_t offset, char* buf, size_t len) -> Result<size_t> {
                     // Cuts a read that runs past the end down to what is left. The offset must
                     // not exceed the size, as the unsigned subtraction would wrap.
                     size_t n = std::min<uint64_t>(len, c.bytes.size() - offset);
                     std::memcpy(buf, c.bytes.data() + offset, n);
                     // Bytes read twice count twice, so going over the same range again also uses
                     // up the limit.
                     read += n;
                     return n;
                   }};
    auto verdict = IsPackageArchive(src, c.kind);
    // The result has two layers: the outer one says whether reading worked, the inner one is the
    // verdict. The inner may be looked at once the outer has succeeded.
    ASSERT_TRUE(verdict) << c.name;
    EXPECT_TRUE(*verdict) << c.name;
    // 256 << 10 is 262144 bytes, 1/128 of the noise in these archives.
    EXPECT_LE(read, 256u << 10) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::client
