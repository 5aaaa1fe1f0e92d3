/*
 * Implements the file calls over POSIX descriptors, with failures handed back as the errno of the
 * system call. A File keeps its descriptor in h_, where -1 means none, and owned_ decides whether
 * destruction, move assignment or Close really closes it. Open yields owned descriptors and
 * Standard borrowed ones. Info and PathInfo share one translation of struct stat, so their results
 * can be compared for identity.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace kelvo::platform {
namespace {

FileInfo Describe(const struct stat& st) {
  FileInfo i;
  i.kind = S_ISREG(st.st_mode)    ? FileKind::kRegular
           : S_ISDIR(st.st_mode)  ? FileKind::kDirectory
           : S_ISFIFO(st.st_mode) ? FileKind::kFifo
           : S_ISCHR(st.st_mode)  ? FileKind::kCharDevice
           : S_ISBLK(st.st_mode)  ? FileKind::kBlockDevice
           : S_ISSOCK(st.st_mode) ? FileKind::kSocket
           : S_ISLNK(st.st_mode)  ? FileKind::kSymlink
                                  : FileKind::kOther;
  i.size = static_cast<uint64_t>(st.st_size);
  // Drops the file type bits and keeps the permission, set-ID and sticky bits: 0100644 becomes
  // 0644.
  i.mode = static_cast<uint32_t>(st.st_mode & 07777);
  i.device = static_cast<uint64_t>(st.st_dev);
  i.inode = static_cast<uint64_t>(st.st_ino);
  return i;
}

int Fd(std::intptr_t h) {
  return static_cast<int>(h);
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far would leak if it were overwritten; a borrowed one is just
    // forgotten.
    if (h_ != -1 && owned_) ::close(Fd(h_));
    h_ = o.h_;
    owned_ = o.owned_;
    // Empties the source, so that its destructor does not close the descriptor that now belongs
    // here.
    o.h_ = -1;
  }
  return *this;
}

File::~File() {
  if (h_ != -1 && owned_) ::close(Fd(h_));
}

Sys<File> File::Open(const std::string& path, const OpenOptions& o) {
  int flags = O_CLOEXEC;
  // With neither read nor write asked for, this falls back to O_RDONLY.
  flags |= o.read && o.write ? O_RDWR : o.write ? O_WRONLY : O_RDONLY;
  if (o.create) flags |= O_CREAT;
  if (o.exclusive) flags |= O_EXCL;
  if (o.truncate) flags |= O_TRUNC;
  if (o.append) flags |= O_APPEND;
  if (o.no_follow) flags |= O_NOFOLLOW;
  if (o.nonblocking) flags |= O_NONBLOCK;
  if (o.no_controlling_terminal) flags |= O_NOCTTY;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(o.mode));
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

File File::Standard(int which) {
  return File(which, false);
}

Sys<FileInfo> File::Info() const {
  struct stat st;
  if (::fstat(Fd(h_), &st) != 0) return std::unexpected(errno);
  return Describe(st);
}

Sys<size_t> File::Read(char* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(Fd(h_), buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Sys<size_t> File::ReadAt(uint64_t offset, char* buf, size_t len) {
  for (;;) {
    // pread leaves the file position alone, so calls to Read carry on where they were.
    ssize_t n = ::pread(Fd(h_), buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Sys<size_t> File::Write(const char* buf, size_t len) {
  for (;;) {
    ssize_t n = ::write(Fd(h_), buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Sys<bool> File::WaitReadable(int timeout_ms) {
  pollfd p{Fd(h_), POLLIN, 0};
  // poll also counts a hang-up or an error as an event, so true means that a read will not wait,
  // not that it will yield data.
  int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return std::unexpected(errno);
  return ready > 0;
}

void File::SetBlocking() {
  int flags = ::fcntl(Fd(h_), F_GETFL);
  // Clears this one flag in the current set, so that others such as O_APPEND survive.
  if (flags >= 0) ::fcntl(Fd(h_), F_SETFL, flags & ~O_NONBLOCK);
}

void File::AdviseSequential() {
  // macOS has no posix_fadvise; fcntl(F_RDAHEAD) is its counterpart.
  ::posix_fadvise(Fd(h_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

Sys<void> File::SetMode(uint32_t mode) {
  // Unlike the mode passed to Open, this one is not reduced by the umask.
  if (::fchmod(Fd(h_), static_cast<mode_t>(mode)) != 0) return std::unexpected(errno);
  return {};
}

Sys<void> File::Sync() {
  if (::fsync(Fd(h_)) != 0) return std::unexpected(errno);
  return {};
}

Sys<void> File::Close() {
  if (h_ == -1) return {};
  int fd = Fd(h_);
  bool owned = owned_;
  // Forgotten before the close and whatever its outcome, so that the destructor cannot close the
  // same number again after it has been reused.
  h_ = -1;
  if (owned && ::close(fd) != 0) return std::unexpected(errno);
  return {};
}

Sys<FileInfo> PathInfo(const std::string& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::unexpected(errno);
  return Describe(st);
}

Sys<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno);
  return {};
}

Sys<std::string> CurrentDirectory() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return std::unexpected(errno);
  return std::string(buf);
}

int DescriptorNamedBy(std::string_view path) {
  if (path == "/dev/stdin") return STDIN_FILENO;
  // /proc is Linux's; macOS has /dev/fd only.
  std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view("/proc/thread-self/fd/"), std::string_view(self)}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // The whole remainder must be a number: /dev/fd/3 gives 3, while /dev/fd/3x stops early and an
    // empty remainder fails to parse, so both end at -1.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return fd;
  }
  return -1;
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

}  // namespace kelvo::platform
