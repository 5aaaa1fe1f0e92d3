// What files do alike on both systems, over each system's own calls.
#include "platform/file.h"

#include <cerrno>

namespace kelvo::platform {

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
