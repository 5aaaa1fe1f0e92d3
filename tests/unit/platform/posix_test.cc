/*
 * Runs the platform module against real POSIX objects and compares what it reports with what the
 * test set up through system calls. The fixture makes a fresh scratch directory before each test
 * and deletes it afterwards, so no test depends on files left by another. Two tests touch state of
 * the whole process instead, descriptor 0 and the environment, so they must leave both usable for
 * whatever runs next.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "expect_result.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array; dir_ is
    // copied only once the final name is there.
    char tmpl[] = "/tmp/kelvo-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it or checks its size.
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

// What POSIX alone has: FIFOs (opened without a writer, then refused unread), devices, symbolic and hard
// links, exclusive creation refusing a dangling link.
TEST_F(PlatformTest, KindsAndIdentity) {
  std::string file = Write("f", "0123456789");
  std::string other = Write("g", "x");
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(link(file.c_str(), (dir_ + "/hard").c_str()), 0);
  struct Case {
    std::string path;
    FileKind kind;
  } cases[] = {{file, FileKind::kRegular},
               {dir_, FileKind::kDirectory},
               {fifo, FileKind::kFifo},
               {"/dev/null", FileKind::kCharDevice},
               {dir_ + "/link", FileKind::kRegular}};
  for (const auto& c : cases) {
    // Without nonblocking, opening the FIFO for reading would wait for a writer, and none ever
    // comes, so the test would hang.
    auto f = File::Open(c.path, {.nonblocking = true});
    ASSERT_TRUE(f) << c.path << ": " << ErrorText(f.error());
    auto info = f->Info();
    ASSERT_TRUE(info) << c.path;
    EXPECT_EQ(info->kind, c.kind) << c.path;
  }
  EXPECT_EQ(ValueOf(PathInfo(dir_ + "/link", /*follow=*/false)).kind, FileKind::kSymlink);
  EXPECT_EQ(ValueOf(PathInfo(file)).size, 10u);
  EXPECT_EQ(FailureOf(PathInfo(dir_ + "/missing")), ENOENT);
  // The two names of one file must compare equal and a separate file must not. All three stay on
  // disk throughout, so no inode number can be reused between the calls.
  auto a = ValueOf(File::Open(file)).Info(), b = ValueOf(File::Open(dir_ + "/hard")).Info(),
       c = ValueOf(File::Open(other)).Info();
  EXPECT_TRUE(ValueOf(a).SameFile(ValueOf(b)));
  EXPECT_FALSE(ValueOf(a).SameFile(ValueOf(c)));
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dir_ + "/dangling").c_str()), 0);
  // Exclusive creation fails on the link itself even though its target is missing; the check after
  // it proves that nothing was created through the link.
  EXPECT_EQ(FailureOf(File::Open(dir_ + "/dangling", {.write = true, .create = true, .exclusive = true})),
            EEXIST);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/nowhere"));
  auto created = File::Open(dir_ + "/new", {.write = true, .create = true, .exclusive = true, .mode = 0600});
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->SetMode(0600));
  // The mode holds permission bits alone; with the regular file type included it would be 0100600.
  EXPECT_EQ(ValueOf(PathInfo(dir_ + "/new")).mode, 0600u);
}

// A standard stream is the process's, not the object's: moved and dropped, it stays open.
TEST_F(PlatformTest, StandardStreamsStayOpen) {
  {
    File in = File::Standard(0);
    File moved = std::move(in);
    File assigned;
    assigned = std::move(moved);
  }
  // F_GETFD gives -1 for a closed descriptor, so this needs descriptor 0 to be open when the test
  // starts.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(PlatformTest, DescriptorsNamedByPaths) {
  std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  struct Case {
    // The number must run to the end of the path: "/dev/fd/3x" gives -1, not 3, and so does a
    // missing number.
    std::string path;
    int fd;
  } cases[] = {{"/dev/stdin", 0}, {"/dev/fd/3", 3},   {"/proc/self/fd/12", 12}, {self + "7", 7},
               {"/dev/fd/", -1},  {"/dev/fd/3x", -1}, {"/etc/passwd", -1}};
  for (const auto& c : cases) EXPECT_EQ(DescriptorNamedBy(c.path), c.fd) << c.path;
}

// The snapshot leaves out the variable asked for without copying it, and only that one.
TEST_F(PlatformTest, EnvironmentLeavesOneOut) {
  ASSERT_EQ(setenv("KELVO_PLATFORM_KEEP", "a=b", 1), 0);
  ASSERT_EQ(setenv("KELVO_PLATFORM_SECRET", "s", 1), 0);
  bool kept = false, secret = false;
  for (const auto& [name, value] : EnvironmentVariables("KELVO_PLATFORM_SECRET")) {
    // The name ends at the first '=': "KELVO_PLATFORM_KEEP=a=b" has to give the value "a=b".
    if (name == "KELVO_PLATFORM_KEEP") kept = value == "a=b";
    if (name == "KELVO_PLATFORM_SECRET") secret = true;
  }
  EXPECT_TRUE(kept);
  EXPECT_FALSE(secret);
  RemoveVariable("KELVO_PLATFORM_SECRET");
  EXPECT_EQ(VariableInPlace("KELVO_PLATFORM_SECRET"), nullptr);
  unsetenv("KELVO_PLATFORM_KEEP");
}

}  // namespace
}  // namespace kelvo::platform
