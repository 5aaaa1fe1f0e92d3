#include "client/packages.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_set>

#include "client/archive_check.h"
#include "client/http_internal.h"
#include "platform/file.h"
#include "util/csv.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/system_error.h"
#include "util/utf8.h"

namespace kelvo::client {
namespace {

// ".zip" of "dir/a.ZIP" (lower-cased); "" without a dot in the last element.
std::string Extension(const std::string& path) {
  size_t start = path.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  return ToLower(std::string_view(path).substr(dot));
}

// The archive check over an open regular file.
Result<bool> OpensAsPackage(platform::File& file, uint64_t size, bool zip) {
  ByteSource src{size, [&file](uint64_t offset, char* buf, size_t len) -> Result<size_t> {
                   auto n = file.ReadAt(offset, buf, len);
                   if (!n) return Fail(ErrnoText(n.error()));
                   return *n;
                 }};
  return IsPackageArchive(src, zip ? ArchiveKind::kZip : ArchiveKind::kTarGz);
}

// One problem line. Lines are appended, never reformatted with the message so far: a list of 100,000 missing
// files would otherwise copy the growing message on every line.
void AddProblem(std::string& msg, std::string_view problem) {
  msg.append("\t- ").append(problem).append("\n");
}

// Adds the file's problems to `msg`, or gives the file's information when it passed; an error only when the
// check itself cannot run.
Result<std::optional<platform::FileInfo>> verifyPackage(const std::string& entry, const std::string& distro,
                                                        std::string& msg) {
  // Non-blocking, so that a FIFO named by mistake cannot stop the check; it is refused below unread.
  auto f = platform::File::Open(entry, {.nonblocking = true});
  if (!f) {
    int e = f.error();
    if (e == ENOENT)
      AddProblem(msg, "'" + entry + "' does not exist");
    else if (e == EACCES || e == EPERM)
      AddProblem(msg, "'" + entry + "': permission denied");
    else
      AddProblem(msg, "'" + entry + "': " + ErrnoText(e));
    return std::nullopt;
  }
  size_t problems = msg.size();
  std::string ext = Extension(entry);
  std::string d = ToLower(distro);
  if (ext == ".zip" && d != "windows")
    AddProblem(msg, "ZIP archives are only supported by the 'windows' distribution.");
  else if (ext != ".zip" && d == "windows")
    AddProblem(msg, "only ZIP archives are supported by the 'windows' distribution.");
  auto st = f->Info();
  bool regular = st && st->kind == platform::FileKind::kRegular;
  if (regular) f->SetBlocking();
  bool valid = false;
  if (regular) {
    auto verdict = OpensAsPackage(*f, st->size, ext == ".zip");
    if (!verdict) return std::unexpected(verdict.error());
    valid = *verdict;
  }
  if (!valid) AddProblem(msg, "'" + entry + "' is not a valid package");
  if (msg.size() != problems) return std::nullopt;
  return *st;
}

// Quoted for a part header: backslash and double quote escaped; line ends written as %0D and %0A so that a
// name cannot end the header.
std::string HeaderQuoted(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<void> checkCSVName(std::string_view name, int line) {
  if (name.find('\0') != std::string_view::npos)
    return csv::RecordError(line, "NUL byte in the package name");
  return {};
}

Result<std::vector<std::string>> parsePackagesCSV(const std::string& file) {
  auto bytes = ReadRegularFile(file);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = csv::FileText(std::move(*bytes));
  if (!text) return std::unexpected(text.error());
  csv::Reader reader(*text);
  std::vector<std::string> out;
  while (true) {
    auto rec = reader.Next();
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) break;
    const std::string& name = (**rec)[0];
    if (auto ok = checkCSVName(name, reader.RecordLine()); !ok) return std::unexpected(ok.error());
    // Windows names files in Unicode: bytes that are not UTF-8 (a list saved in the ANSI code page) name
    // no file there. POSIX names are bytes and pass as listed.
    if (platform::kFileNamesAreText && !utf8::IsValid(name))
      return csv::RecordError(reader.RecordLine(),
                              "the name is not valid UTF-8, so it cannot name a file on Windows: save the "
                              "list as UTF-8");
    out.emplace_back(TrimSpace(name));
  }
  return out;
}

Result<std::vector<std::string>> multiPackageInput(const std::string& csvInput, const std::string& path) {
  if (!csvInput.empty()) {
    if (csvInput.find(',') != std::string::npos)
      return Fail("the --file-in flag cannot contain a list of paths");
    return parsePackagesCSV(csvInput);
  }
  std::string compact;
  for (char c : path)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  if (compact.find(".csv") != std::string::npos) return Fail("the path cannot contain a CSV file");
  return Split(compact, ',');
}

Result<std::vector<CheckedFile>> validatePackages(const std::vector<std::string>& list,
                                                  const std::string& distro) {
  std::string msg;
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  std::vector<CheckedFile> files;
  files.reserve(list.size());
  for (const auto& entry : list) {
    if (!seen.insert(entry).second) {
      AddProblem(msg, "'" + entry + "' cannot be included multiple times");
      continue;
    }
    auto info = verifyPackage(entry, distro, msg);
    if (!info) return std::unexpected(info.error());
    if (*info && msg.empty()) files.push_back({entry, **info});
  }
  if (msg.empty()) return files;
  return Fail("there was an error reading the packages provided:\n" + std::move(msg) +
              "\nNo packages were added because issues were found, please fix the error(s) above and try "
              "adding the packages again.\n");
}

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 60; i += 8) {
    uint32_t v = rd();
    for (int k = 0; k < 8 && out.size() < 60; ++k, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

MultipartBody::MultipartBody(std::string boundary, std::vector<CheckedFile> files,
                             std::vector<std::pair<std::string, std::string>> fields, UploadObserver observe)
    : boundary_(std::move(boundary)),
      files_(std::move(files)),
      fields_(std::move(fields)),
      observe_(std::move(observe)) {
  for (const auto& f : files_) total_ += f.info.size;
}

MultipartBody::~MultipartBody() = default;

Result<void> MultipartBody::OpenNext() {
  const CheckedFile& checked = files_[next_];
  const std::string& name = checked.name;
  auto file = platform::File::Open(name, {.nonblocking = true});
  if (!file) return Fail("open " + name + ": " + ErrnoText(file.error()));
  auto st = file->Info();
  if (!st || st->kind != platform::FileKind::kRegular) return Fail("open " + name + ": not a regular file");
  // Another file at the name since the check (replaced, or renamed over it), or the checked one grown or cut:
  // the archive check, the progress total and any announced length were for what the check saw.
  if (!st->SameFile(checked.info) || st->size != checked.info.size)
    return Fail(Sprintf("'%s' changed while it was being uploaded", name.c_str()));
  file->SetBlocking();
  file->AdviseSequential();
  file_ = std::move(*file);
  size_ = checked.info.size;
  done_ = 0;
  pending_ += FileHead(next_);
  ++next_;
  return {};
}

std::string MultipartBody::FileHead(size_t i) const {
  return Sprintf(
      "%s--%s\r\nContent-Disposition: form-data; name=\"file%zu\"; filename=\"%s\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      i == 0 ? "" : "\r\n", boundary_.c_str(), i, HeaderQuoted(files_[i].name).c_str());
}

std::string MultipartBody::Trailer() const {
  std::string out;
  bool first = files_.empty();  // the first part has no line end before its boundary
  for (const auto& [k, v] : fields_) {
    out += Sprintf("%s--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s", first ? "" : "\r\n",
                   boundary_.c_str(), HeaderQuoted(k).c_str(), v.c_str());
    first = false;
  }
  out += Sprintf("%s--%s--\r\n", first ? "" : "\r\n", boundary_.c_str());
  return out;
}

uint64_t MultipartBody::Length() const {
  uint64_t n = Trailer().size();
  for (size_t i = 0; i < files_.size(); ++i) n += FileHead(i).size() + files_[i].info.size;
  return n;
}

Result<size_t> MultipartBody::Read(char* buf, size_t len) {
  if (failure_) return std::unexpected(*failure_);
  auto r = Fill(buf, len);
  if (!r) failure_ = r.error();
  return r;
}

Result<size_t> MultipartBody::Fill(char* buf, size_t len) {
  size_t out = 0;
  while (out < len) {
    if (pending_at_ < pending_.size()) {
      size_t n = std::min(len - out, pending_.size() - pending_at_);
      std::memcpy(buf + out, pending_.data() + pending_at_, n);
      pending_at_ += n;
      out += n;
      if (pending_at_ == pending_.size()) {
        pending_.clear();
        pending_at_ = 0;
      }
      continue;
    }
    if (file_.IsOpen()) {
      const std::string& name = files_[next_ - 1].name;
      auto r = file_.Read(buf + out, len - out);
      if (!r) return Fail("read " + name + ": " + ErrnoText(r.error()));
      size_t n = *r;
      done_ += static_cast<uint64_t>(n);
      sent_ += static_cast<uint64_t>(n);
      out += static_cast<size_t>(n);
      // The size at opening is what the server is promised; a file that shrinks or grows meanwhile would
      // arrive cut or mixed, so the upload stops instead.
      if (done_ > size_ || (n == 0 && done_ != size_))
        return Fail(Sprintf("'%s' changed while it was being uploaded", name.c_str()));
      if (observe_ && n > 0) observe_(sent_, std::max(total_, sent_));
      if (n == 0 || done_ == size_) {
        // One more read confirms the end only when the size was reached exactly.
        if (n != 0) continue;
        (void)file_.Close();
      }
      if (out > 0 && file_.IsOpen()) break;  // hand over what is read; the file continues on the next call
      continue;
    }
    if (next_ < files_.size()) {
      if (auto ok = OpenNext(); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (!trailer_) {
      trailer_ = true;
      pending_ += Trailer();
      continue;
    }
    complete_ = true;
    break;
  }
  return out;
}

}  // namespace kelvo::client
