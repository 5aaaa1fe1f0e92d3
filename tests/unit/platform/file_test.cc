// Files through the platform module, on both systems (no system header here: the Windows build runs it too).
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "expect_result.h"
#include "platform/system.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

std::string Utf8(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kelvo-file-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(std::string_view utf8_name) const {
    return Utf8(dir_ / std::filesystem::path(std::u8string(utf8_name.begin(), utf8_name.end())));
  }
  std::filesystem::path dir_;
};

// A name outside ASCII reaches the system whole; what callers decide on (kind, size, identity) and the errno
// values they compare hold on both systems.
TEST_F(FileTest, CreateReadIdentifyRemove) {
  std::string path = Path("p\xc3\xa4ket_1.0.tar.gz");
  auto w = File::Open(path, {.read = false, .write = true, .create = true, .exclusive = true, .mode = 0600});
  ASSERT_TRUE(w) << ErrorText(w.error());
  ASSERT_TRUE(w->WriteAll("hello, world"));
  ASSERT_TRUE(w->Close());
  EXPECT_TRUE(std::filesystem::exists(dir_ / std::filesystem::path(u8"p\u00e4ket_1.0.tar.gz")));
  EXPECT_EQ(FailureOf(File::Open(path, {.write = true, .create = true, .exclusive = true})), EEXIST);

  auto r = File::Open(path, {.nonblocking = true});
  ASSERT_TRUE(r);
  auto info = r->Info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::kRegular);
  EXPECT_EQ(info->size, 12u);
  char buf[5];
  EXPECT_EQ(*r->ReadAt(7, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(*r->Read(buf, sizeof buf), 5u);  // ReadAt left the position alone
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(*r->ReadAt(12, buf, sizeof buf), 0u);

  std::string other = Path("other");
  ASSERT_TRUE(File::Open(other, {.write = true, .create = true}));
  EXPECT_TRUE(ValueOf(ValueOf(File::Open(path)).Info()).SameFile(*info));
  EXPECT_FALSE(ValueOf(ValueOf(File::Open(other)).Info()).SameFile(*info));
  EXPECT_EQ(ValueOf(PathInfo(path)).size, 12u);
  // By path too, on Windows as well (the volume serial number and the file index).
  EXPECT_TRUE(ValueOf(PathInfo(path)).SameFile(*info));
  EXPECT_FALSE(ValueOf(PathInfo(other)).SameFile(*info));
  EXPECT_EQ(ValueOf(ValueOf(File::Open(Utf8(dir_))).Info()).kind, FileKind::kDirectory);
  EXPECT_EQ(ValueOf(PathInfo(Utf8(dir_))).kind, FileKind::kDirectory);

  ASSERT_TRUE(r->Close());
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_EQ(FailureOf(RemoveFile(path)), ENOENT);
  EXPECT_EQ(FailureOf(File::Open(path)), ENOENT);
  EXPECT_EQ(FailureOf(PathInfo(Path("missing/x"))), ENOENT);
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
}

TEST_F(FileTest, AbsolutePathsAndTheWorkingDirectory) {
  struct Case {
    const char* path;
    bool absolute;  // on POSIX; Windows also takes drive letters and backslashes
    bool on_windows;
  } cases[] = {{"/etc/x", true, true}, {"x/y", false, false}, {"", false, false},
               {"C:\\x", false, true}, {"c:/x", false, true}, {"\\\\server\\x", false, true},
               {"C:x", false, false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsAbsolutePath(c.path), kWindows ? c.on_windows : c.absolute) << c.path;
  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*cwd, Utf8(std::filesystem::current_path()));
}

// The form Windows' file calls get: short paths as given; long ones absolute, with backslashes, dot segments
// resolved and the \\?\ prefix (UNC paths as \\?\UNC\...). Pure, so it is checked on every system.
TEST(LongPathForm, Table) {
  const std::string cwd = "C:\\work\\lists";
  const std::string d200(200, 'd'), n60(60, 'n');  // a name of 200 characters, one of 60
  const std::string long_dir = "C:\\" + d200;      // 203 characters
  struct Case {
    std::string path, cwd, want;
  } cases[] = {
      // Short: exactly as given, whatever its kind.
      {"C:\\pkgs\\a.tar.gz", cwd, "C:\\pkgs\\a.tar.gz"},
      {"a/../b.tar.gz", cwd, "a/../b.tar.gz"},
      {"\\\\server\\share\\a.tar.gz", cwd, "\\\\server\\share\\a.tar.gz"},
      {"", cwd, ""},
      // Long, drive: separators turned, "." and ".." resolved.
      {long_dir + "/x/./../" + n60 + ".tar.gz", cwd, "\\\\?\\" + long_dir + "\\" + n60 + ".tar.gz"},
      // Relative, against the working directory; ".." stops at the root.
      {n60 + "\\" + n60 + "\\" + n60 + "\\" + n60 + ".tar.gz", cwd,
       "\\\\?\\C:\\work\\lists\\" + n60 + "\\" + n60 + "\\" + n60 + "\\" + n60 + ".tar.gz"},
      {"..\\..\\..\\" + d200 + "\\" + n60, cwd, "\\\\?\\C:\\" + d200 + "\\" + n60},
      {"\\" + d200 + "\\" + n60, cwd, "\\\\?\\C:\\" + d200 + "\\" + n60},  // the drive's root
      {"c:" + d200 + "\\" + n60, cwd, "\\\\?\\C:\\work\\lists\\" + d200 + "\\" + n60},
      {"D:" + d200 + "\\" + n60, cwd, "D:" + d200 + "\\" + n60},  // D:'s own directory is the system's
      // UNC, as given and as the working directory.
      {"//server/share/" + d200 + "/" + n60, cwd, "\\\\?\\UNC\\server\\share\\" + d200 + "\\" + n60},
      {d200 + "\\" + n60, "\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x\\" + d200 + "\\" + n60},
      // Already prefixed: taken literally.
      {"\\\\?\\C:\\" + d200 + "\\..\\" + n60, cwd, "\\\\?\\C:\\" + d200 + "\\..\\" + n60},
      // No absolute working directory to resolve against.
      {d200 + "\\" + n60, "", d200 + "\\" + n60},
  };
  for (const auto& c : cases) EXPECT_EQ(LongPathForm(c.path, c.cwd), c.want) << c.path << " in " << c.cwd;
  // The limit counts UTF-16 units, not bytes: 247 stays, 248 is converted; "\xc3\xa4" is one unit,
  // "\xf0\x9f\x93\xa6" two.
  std::string at247 = "C:\\" + std::string(244, 'x');
  EXPECT_EQ(LongPathForm(at247, cwd), at247);
  EXPECT_EQ(LongPathForm(at247 + "y", cwd), "\\\\?\\" + at247 + "y");
  std::string umlaut = "C:\\" + std::string(243, 'x') + "\xc3\xa4";  // 249 bytes, 247 units
  EXPECT_EQ(LongPathForm(umlaut, cwd), umlaut);
  std::string pair = "C:\\" + std::string(243, 'x') + "\xf0\x9f\x93\xa6";  // 248 units
  EXPECT_EQ(LongPathForm(pair, cwd), "\\\\?\\" + pair);
}

}  // namespace
}  // namespace kelvo::platform
