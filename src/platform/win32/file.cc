#include "platform/file.h"

#include <cerrno>

#include "platform/win32/wide.h"

namespace kelvo::platform {
namespace {

using win32::ErrnoOf;
using win32::Wide;

HANDLE H(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::unexpected<int> LastError() {
  return std::unexpected(ErrnoOf(GetLastError()));
}

// Windows keeps permissions in access control lists, which are not read here: a read-only file counts as
// 0400, any other as 0600 (the owner's bits of a file of one's own).
uint32_t ModeOf(DWORD attributes) {
  return attributes & FILE_ATTRIBUTE_READONLY ? 0400 : 0600;
}

// The path as the file calls get it: its \\?\ form where its absolute form would pass the length limit
// (LongPathForm). A path with its own drive or server that is short already needs no working directory.
std::wstring SystemPath(const std::string& path) {
  bool rooted =
      (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
      (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
  if (rooted && path.size() < kLongPathFrom) return Wide(path);
  auto cwd = CurrentDirectory();
  return Wide(LongPathForm(path, cwd ? *cwd : std::string()));
}

FileKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kCharDevice;
  return FileKind::kRegular;
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (h_ != -1 && owned_) CloseHandle(H(h_));
    h_ = o.h_;
    owned_ = o.owned_;
    o.h_ = -1;
  }
  return *this;
}

File::~File() {
  if (h_ != -1 && owned_) CloseHandle(H(h_));
}

// A directory opens (backup semantics) but does not read: say so as POSIX does, not with the read's code.
static int ReadErrno(HANDLE h, DWORD code) {
  BY_HANDLE_FILE_INFORMATION bh;
  if (GetFileInformationByHandle(h, &bh) && (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  return ErrnoOf(code);
}

Sys<File> File::Open(const std::string& path, const OpenOptions& o) {
  DWORD access = 0;
  if (o.read) access |= GENERIC_READ;
  if (o.write) access |= o.append ? FILE_APPEND_DATA : GENERIC_WRITE;
  DWORD disposition = o.create && o.exclusive  ? CREATE_NEW
                      : o.create && o.truncate ? CREATE_ALWAYS
                      : o.create               ? OPEN_ALWAYS
                      : o.truncate             ? TRUNCATE_EXISTING
                                               : OPEN_EXISTING;
  // Shared as POSIX files are; backup semantics open a directory too, so that it is reported as one. A
  // handle is never inherited by child processes. Opening a regular file never waits; a device (CON) or pipe
  // is told apart by its type before anything is read.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if (o.no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h =
      CreateFileW(SystemPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  return File(reinterpret_cast<std::intptr_t>(h));
}

File File::Standard(int which) {
  HANDLE h = win32::StandardHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<std::intptr_t>(h), false);
}

Sys<FileInfo> File::Info() const {
  if (h_ == -1) return std::unexpected(EBADF);
  FileInfo i;
  switch (GetFileType(H(h_))) {
    case FILE_TYPE_CHAR:
      i.kind = FileKind::kCharDevice;
      return i;
    case FILE_TYPE_PIPE:
      i.kind = FileKind::kFifo;
      return i;
    case FILE_TYPE_DISK:
      break;
    default:
      if (GetLastError() != NO_ERROR) return LastError();
      return i;
  }
  BY_HANDLE_FILE_INFORMATION bh;
  if (!GetFileInformationByHandle(H(h_), &bh)) return LastError();
  i.kind = KindOf(bh.dwFileAttributes);
  i.size = (uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow;
  i.mode = ModeOf(bh.dwFileAttributes);
  i.device = bh.dwVolumeSerialNumber;
  i.inode = (uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
  return i;
}

Sys<size_t> File::Read(char* buf, size_t len) {
  DWORD n = 0;
  DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
  if (!ReadFile(H(h_), buf, want, &n, nullptr)) {
    DWORD e = GetLastError();
    // The writer of a pipe is gone: the end, as on POSIX.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(ReadErrno(H(h_), e));
  }
  return n;
}

Sys<size_t> File::ReadAt(uint64_t offset, char* buf, size_t len) {
  // A read at an offset moves a synchronous handle's position; it is put back, as pread leaves it.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(H(h_), zero, &position, FILE_CURRENT)) return LastError();
  struct Restore {
    HANDLE h;
    LARGE_INTEGER at;
    ~Restore() { SetFilePointerEx(h, at, nullptr, FILE_BEGIN); }
  } restore{H(h_), position};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
  if (!ReadFile(H(h_), buf, want, &n, &at)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(ReadErrno(H(h_), e));
  }
  return n;
}

Sys<size_t> File::Write(const char* buf, size_t len) {
  DWORD n = 0;
  DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
  if (!WriteFile(H(h_), buf, want, &n, nullptr)) return LastError();
  return n;
}

Sys<bool> File::WaitReadable(int) {
  // Handles here are never non-blocking: a read simply waits.
  return true;
}

void File::SetBlocking() {}

void File::AdviseSequential() {
  // Windows takes the hint (FILE_FLAG_SEQUENTIAL_SCAN) only when opening; its read-ahead serves anyway.
}

Sys<void> File::SetMode(uint32_t) {
  // Access control lists decide who may read a file; a new file inherits its directory's.
  return {};
}

Sys<void> File::Sync() {
  if (!FlushFileBuffers(H(h_))) return LastError();
  return {};
}

Sys<void> File::Close() {
  if (h_ == -1) return {};
  HANDLE h = H(h_);
  bool owned = owned_;
  h_ = -1;
  if (owned && !CloseHandle(h)) return LastError();
  return {};
}

Sys<FileInfo> PathInfo(const std::string& path, bool follow) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring wide = SystemPath(path);
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return LastError();
  DWORD attributes = data.dwFileAttributes;
  // The identity (volume serial number and file index) is only had from a handle: opened without access,
  // the link itself unless it is to be followed.
  auto f = File::Open(path, {.read = false, .no_follow = !follow});
  if (f) {
    if (auto info = f->Info()) return info;
  } else if (follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::unexpected(f.error());  // what the link names is not there
  }
  // What cannot be opened at all is still described, without its identity.
  FileInfo i;
  i.kind = KindOf(attributes);
  i.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  i.mode = ModeOf(attributes);
  return i;
}

Sys<void> RemoveFile(const std::string& path) {
  if (!DeleteFileW(SystemPath(path).c_str())) return LastError();
  return {};
}

Sys<std::string> CurrentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return LastError();
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return LastError();
  buf.resize(n);
  return win32::Utf8(buf);
}

int DescriptorNamedBy(std::string_view) {
  // Windows has no paths for a process's own handles.
  return -1;
}

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

}  // namespace kelvo::platform
