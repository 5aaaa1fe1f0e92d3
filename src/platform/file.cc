// What files do alike on both systems, over each system's own calls.
#include "platform/file.h"

#include <cctype>
#include <cerrno>
#include <vector>

namespace kelvo::platform {
namespace {

// UTF-16 units of UTF-8 text: four-byte sequences are two, every other lead byte one.
size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

bool IsDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The root of an absolute path ("C:\", "\\server\share\") with its length in `path`, or "" when the path
// has none of its own.
std::string RootOf(std::string_view path, size_t* used) {
  if (IsDriveLetter(path) && path.size() >= 3 && IsSlash(path[2])) {
    *used = 3;
    return std::string(path.substr(0, 2)) + "\\";
  }
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    // \\server\share: two names after the double slash.
    size_t at = 2;
    std::string root = "\\\\";
    for (int names = 0; names < 2; ++names) {
      size_t end = at;
      while (end < path.size() && !IsSlash(path[end])) ++end;
      root.append(path.substr(at, end - at)).append("\\");
      at = end < path.size() ? end + 1 : end;
    }
    *used = at;
    return root;
  }
  return {};
}

}  // namespace

std::string LongPathForm(std::string_view path, std::string_view cwd) {
  const std::string as_given(path);
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\") || path.empty()) return as_given;
  size_t used = 0;
  std::string root = RootOf(path, &used);
  std::string rest;
  if (!root.empty()) {
    rest = std::string(path.substr(used));
  } else {
    size_t cwd_used = 0;
    root = RootOf(cwd, &cwd_used);
    if (root.empty()) return as_given;  // no absolute directory to resolve against
    if (IsSlash(path[0])) {
      rest = std::string(path.substr(1));  // "\x": from the root of the working directory's drive
    } else if (IsDriveLetter(path)) {
      // "D:x" is relative to D:'s own working directory, which only the system knows, unless D: is this one.
      if (std::tolower(static_cast<unsigned char>(path[0])) !=
              std::tolower(static_cast<unsigned char>(cwd[0])) ||
          !IsDriveLetter(cwd))
        return as_given;
      rest = std::string(cwd.substr(cwd_used)) + "\\" + std::string(path.substr(2));
    } else {
      rest = std::string(cwd.substr(cwd_used)) + "\\" + std::string(path);
    }
  }
  std::vector<std::string_view> names;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = at;
    while (end < rest.size() && !IsSlash(rest[end])) ++end;
    std::string_view name(rest.data() + at, end - at);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::string full = root;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) full += '\\';
    full.append(names[i]);
  }
  if (Utf16Length(full) < kLongPathFrom) return as_given;
  if (full.starts_with("\\\\")) return "\\\\?\\UNC\\" + full.substr(2);
  return "\\\\?\\" + full;
}

Sys<void> File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    auto n = Write(data.data(), data.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(EIO);
    data.remove_prefix(*n);
  }
  return {};
}

}  // namespace kelvo::platform
