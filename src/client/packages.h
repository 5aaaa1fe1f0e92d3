#pragma once
// Package files for an upload: choosing the list (a path list or a CSV file), checking every file before any
// byte is sent, and the multipart body that streams them from disk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "util/error.h"

namespace kelvo::client {

// A package name read from the record on `line` of a CSV list. NUL cannot be in it: the system's calls end
// the name there, so two names the duplicate check tells apart could name one file.
Result<void> checkCSVName(std::string_view name, int line);

// The first field of every record of a CSV file, trimmed. Open and syntax errors are returned as they are.
Result<std::vector<std::string>> parsePackagesCSV(const std::string& file);

// The files to upload: from the CSV file `csvInput` when it is given, else from the comma-separated `path`
// (blanks removed, empty pieces kept so that they fail the checks). Not checked yet: the upload does that.
Result<std::vector<std::string>> multiPackageInput(const std::string& csvInput, const std::string& path);

// A file of an upload as the check found it: its name as listed, its size and identity. The body sends that
// file and no other: one replaced since (another identity) or of another size by then is refused.
struct CheckedFile {
  std::string name;
  platform::FileInfo info;
};

// Checks every entry in list order and fails once with one line per problem; gives the files as checked.
// Only archive headers are read (the gzip stream and the first tar header, or the ZIP directory and its first
// entry), so the cost does not grow with the file size. Anything but a regular file is refused unread.
Result<std::vector<CheckedFile>> validatePackages(const std::vector<std::string>& list,
                                                  const std::string& distro);

// 60 random hexadecimal digits.
std::string RandomBoundary();

// What an upload has sent so far: file bytes read into the body, of the files' total size at the start.
using UploadObserver = std::function<void(uint64_t sent, uint64_t total)>;

// An upload of source packages. Every file is checked before anything is sent.
struct UploadRequest {
  std::vector<std::string> files;  // as listed, directories included: the names the server is told
  bool overwrite = false;
  UploadObserver observe;
};

// An upload of binary packages, for a distribution and optionally in the context of a repository.
struct BinaryUploadRequest {
  UploadRequest upload;
  std::string distro;
  std::string repo;
  std::string snapshot;  // sent only with a repository
  std::string specialPath;
};

// The multipart/form-data body of an upload, produced as the transport pulls it: one part per file ("file0",
// "file1", ... with the file name as listed and "application/octet-stream"), then the plain fields. Files are
// read in pieces straight into the transport's buffer, never held whole. A file that cannot be opened or
// read, that is not the one checked (another identity) or whose size differs from the checked one when it is
// opened or while it is sent, is an error: the transport then abandons the request without ending the body,
// so the server never sees a complete one.
class MultipartBody {
 public:
  MultipartBody(std::string boundary, std::vector<CheckedFile> files,
                std::vector<std::pair<std::string, std::string>> fields, UploadObserver observe = {});
  ~MultipartBody();
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  // Up to `len` bytes of the body; 0 once it is complete.
  Result<size_t> Read(char* buf, size_t len);
  // The body's length from the checked sizes, for a transport that announces it.
  uint64_t Length() const;
  bool Complete() const { return complete_; }
  // The first error Read returned, if any.
  const std::optional<Error>& Failure() const { return failure_; }

 private:
  Result<void> OpenNext();
  Result<size_t> Fill(char* buf, size_t len);
  std::string FileHead(size_t i) const;  // the part head of file i
  std::string Trailer() const;           // the fields and the closing boundary

  std::string boundary_;
  std::vector<CheckedFile> files_;
  std::vector<std::pair<std::string, std::string>> fields_;
  UploadObserver observe_;
  size_t next_ = 0;      // index of the next file to open
  platform::File file_;  // the file being sent
  uint64_t size_ = 0;    // its checked size
  uint64_t done_ = 0;    // its bytes sent
  uint64_t sent_ = 0;    // file bytes of all files sent
  uint64_t total_ = 0;   // checked sizes of all files
  std::string pending_;  // part heads and fields waiting to go out
  size_t pending_at_ = 0;
  bool trailer_ = false;  // fields and closing boundary queued
  bool complete_ = false;
  std::optional<Error> failure_;
};

}  // namespace kelvo::client
