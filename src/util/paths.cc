/*
 * Reads whole files and tidies path text. ReadRegularFile opens the file, checks its kind and then
 * collects its bytes until a read returns none. CleanPath is separate and works on characters
 * alone: it never asks the file system, so symbolic links play no part.
 */
#include "util/paths.h"

#include <cerrno>
#include <vector>

#include "platform/file.h"
#include "util/system_error.h"

namespace kelvo {

Result<std::string> ReadRegularFile(const std::string& path) {
  auto file = platform::File::Open(path, {.nonblocking = true});
  if (!file) return Fail(SystemError("open", path, file.error()));
  auto fail = [&](const char* op, int e, const char* text = nullptr) -> Result<std::string> {
    return Fail(text ? std::string(op) + " " + path + ": " + text : SystemError(op, path, e));
  };
  // The kind is taken from the open file, not from the path, so it describes what is about to be
  // read.
  auto info = file->Info();
  if (!info) return fail("stat", info.error());
  if (info->kind == platform::FileKind::kDirectory) return fail("read", EISDIR);
  if (info->kind != platform::FileKind::kRegular) return fail("read", 0, "not a regular file");
  std::string text;
  char buf[65536];
  while (true) {
    auto n = file->Read(buf, sizeof buf);
    if (!n) return fail("read", n.error());
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

// The elements kept so far act as a stack that ".." pops: /a/./b/../c gives /a/c. A ".." already
// kept is not popped, so ../../x stays whole.
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace kelvo
