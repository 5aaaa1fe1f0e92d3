#pragma once
// Files by path and by handle. Paths are UTF-8 (wide on Windows).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace kelvo::platform {

// File names are Unicode text on Windows (UTF-16 underneath), where bytes that are not UTF-8 name no file;
// on POSIX they are bytes.
inline constexpr bool kFileNamesAreText = kWindows;

enum class FileKind { kRegular, kDirectory, kFifo, kCharDevice, kBlockDevice, kSocket, kSymlink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits (07777); on Windows 0400 when read-only, else 0600
  // Identity: device and inode, or on Windows the volume serial number and the file index.
  uint64_t device = 0;
  uint64_t inode = 0;
  bool SameFile(const FileInfo& o) const { return device == o.device && inode == o.inode; }
};

struct OpenOptions {
  bool read = true;
  bool write = false;
  bool create = false;
  bool exclusive = false;  // with create: fail when anything is at the path
  bool truncate = false;
  bool append = false;
  bool no_follow = false;    // a symbolic link as the last element is refused
  bool nonblocking = false;  // neither opening nor reading waits (a FIFO, a device); regular files block
  bool no_controlling_terminal = false;
  uint32_t mode = 0666;  // for a new file, before the umask
};

// An open file, closed with the object.
class File {
 public:
  File() = default;
  File(File&& o) noexcept : h_(o.h_), owned_(o.owned_) { o.h_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Sys<File> Open(const std::string& path, const OpenOptions& opts = {});
  // The process's standard input, output or error (0, 1, 2), or on POSIX another inherited descriptor; not
  // closed with the object.
  static File Standard(int which);

  bool IsOpen() const { return h_ != -1; }
  Sys<FileInfo> Info() const;
  // Reads may return less than asked; 0 at the end. Interrupted calls are repeated.
  Sys<size_t> Read(char* buf, size_t len);
  Sys<size_t> ReadAt(uint64_t offset, char* buf, size_t len);
  Sys<size_t> Write(const char* buf, size_t len);
  // Writes everything or fails; an interrupted call is repeated.
  Sys<void> WriteAll(std::string_view data);
  // Until something can be read without waiting: false when `timeout_ms` passed first.
  Sys<bool> WaitReadable(int timeout_ms);
  // Reads and waits from now on (after a non-blocking open).
  void SetBlocking();
  // The file is read from start to end (a read-ahead hint; nothing where the system has none).
  void AdviseSequential();
  Sys<void> SetMode(uint32_t mode);
  Sys<void> Sync();
  // Closes now, with the system's verdict (a delayed write error).
  Sys<void> Close();

 private:
  explicit File(std::intptr_t h, bool owned = true) : h_(h), owned_(owned) {}
  std::intptr_t h_ = -1;  // descriptor, or HANDLE
  bool owned_ = true;
};

// The status of what `path` names; with `follow` false a symbolic link is described itself.
Sys<FileInfo> PathInfo(const std::string& path, bool follow = true);
Sys<void> RemoveFile(const std::string& path);
// The working directory, or an error.
Sys<std::string> CurrentDirectory();
// The standard stream or inherited descriptor a path such as /dev/stdin or /proc/self/fd/3 names, else -1.
int DescriptorNamedBy(std::string_view path);
// Whether the path is absolute on this system ("/x"; on Windows also "C:\x", "\\server\x").
bool IsAbsolutePath(std::string_view path);

// Where Windows paths reach the 260-character limit that machines without the long-path policy keep, the
// form its file calls are given instead: `path` (UTF-8, Windows syntax) made absolute against `cwd`, `/`
// turned into `\`, `.` and `..` resolved, and prefixed with `\\?\` (`\\server\share\x` as
// `\\?\UNC\server\share\x`), which the system takes literally, whatever its length. Only a path whose
// absolute form has kLongPathFrom UTF-16 units or more is converted; others, and those already prefixed,
// come back as they are. A pure function: the Win32 file calls use it, with the working directory.
inline constexpr size_t kLongPathFrom = 248;
std::string LongPathForm(std::string_view path, std::string_view cwd);

}  // namespace kelvo::platform
