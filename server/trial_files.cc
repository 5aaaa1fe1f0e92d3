#include "trial_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kelvo::trial {

namespace {

// strerror in the middle of a sentence: "permission denied".
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ParentOf(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A fresh temporary file beside `path`, owner-only; its descriptor, or -1 with errno set.
int MakeTempBeside(const std::string& path, std::string& tmp) {
  std::filesystem::path p(path);
  tmp = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a link planted at the name makes it fail.
  return ::mkostemp(tmp.data(), O_CLOEXEC);
}

bool ReadWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      errno = err;
      return n == 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool WritePrivateFile(const std::string& path, const std::string& text, std::string* why) {
  std::string tmp;
  int fd = MakeTempBeside(path, tmp);
  if (fd < 0) {
    *why = "cannot write " + path + ": " + ErrnoText(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAllTo(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
    // The rename itself reaches the disk with the directory.
    if (int dfd = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return true;
  }
  if (ok) err = errno;
  ::unlink(tmp.c_str());
  *why = "cannot write " + path + ": " + ErrnoText(err);
  return false;
}

bool PreparePrivateDir(const std::string& dir, std::string* why) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = "cannot use " + dir + ": " + ErrnoText(errno);
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // under the server's umask 077: owner-only
    if (ec) {
      *why = "cannot make " + dir + ": " + ErrnoText(ec.value());
      return false;
    }
    return true;
  }
  // A link of someone else's could point anywhere; one of our own is followed.
  if (S_ISLNK(st.st_mode) && (st.st_uid != ::geteuid() || ::stat(dir.c_str(), &st) != 0)) {
    *why = dir + " is a link that another user owns or that leads nowhere; choose another --dir";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = dir + " belongs to another user; choose another --dir";
    return false;
  }
  if (st.st_mode & S_IWOTH) {
    *why = dir + " can be written by other users; choose another --dir (or chmod o-w it)";
    return false;
  }
  return true;
}

bool OpenStateFile(const std::string& path, TrialModel& model, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *why = "state file " + path + " is not a regular file";
      return false;
    }
    std::string text;
    if (!ReadWhole(path, text)) {
      *why = "cannot read state file " + path + ": " + ErrnoText(errno);
      return false;
    }
    std::string reason = "not a kelvo-trial-server state file (not JSON)";
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !model.Load(j, &reason)) {
      *why =
          "state file " + path + ": " + reason + "; left as it is (move it away or choose another --state)";
      return false;
    }
  } else if (errno != ENOENT) {
    *why = "cannot read state file " + path + ": " + ErrnoText(errno);
    return false;
  }
  // Saving at the stop needs a new file beside it: find out now, not after a whole session.
  std::string tmp;
  int fd = MakeTempBeside(path, tmp);
  if (fd < 0) {
    *why = "cannot write state file " + path + ": " + ErrnoText(errno);
    return false;
  }
  ::close(fd);
  ::unlink(tmp.c_str());
  return true;
}

}  // namespace kelvo::trial
