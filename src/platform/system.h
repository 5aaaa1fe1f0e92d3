#pragma once
// What the tool asks of the operating system, in one place. The declarations here are the same on every
// system; posix/ and win32/ hold the two implementations (the build picks one). This is the bottom of the
// tree: it uses the standard library only, so its errors are plain errno values, Windows codes mapped to the
// nearest one, and the modules above turn them into their own messages.
#include <cstddef>
#include <expected>
#include <string>

namespace kelvo::platform {

#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Whether the tool reaches a server on this machine through its Unix-domain socket. The Windows tool reaches
// servers only at a remote address.
inline constexpr bool kLocalServerSocket = !kWindows;

// A result or an errno value.
template <class T>
using Sys = std::expected<T, int>;

// The C library's description of an errno value, as written ("No such file or directory").
std::string ErrorText(int errnum);

// Overwrites `n` bytes at `p` with zeros in a way the compiler does not drop as a dead store (for secrets).
void WipeMemory(void* p, size_t n);

}  // namespace kelvo::platform
