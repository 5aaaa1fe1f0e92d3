// Files through the platform module, on both systems (no system header here: the Windows build runs it too).
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/system.h"

namespace kelvo::platform {
namespace {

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
  EXPECT_EQ(File::Open(path, {.write = true, .create = true, .exclusive = true}).error(), EEXIST);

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
  EXPECT_TRUE(File::Open(path)->Info()->SameFile(*info));
  EXPECT_FALSE(File::Open(other)->Info()->SameFile(*info));
  EXPECT_EQ(PathInfo(path)->size, 12u);
  EXPECT_EQ(File::Open(Utf8(dir_))->Info()->kind, FileKind::kDirectory);
  EXPECT_EQ(PathInfo(Utf8(dir_))->kind, FileKind::kDirectory);

  ASSERT_TRUE(r->Close());
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_EQ(RemoveFile(path).error(), ENOENT);
  EXPECT_EQ(File::Open(path).error(), ENOENT);
  EXPECT_EQ(PathInfo(Path("missing/x")).error(), ENOENT);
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

}  // namespace
}  // namespace kelvo::platform
