#pragma once
// Errors are values carrying their full message text; Result<T> is the return type of anything that can fail.
#include <expected>
#include <string>
#include <utility>

namespace kelvo {

struct Error {
  std::string message;
  // A problem that stops the tool before a command can run (no configuration file, no socket, no token):
  // the entry routine prints it as one plain line on standard output instead of "Error: ..." and usage.
  bool fatal = false;
  // Non-zero: the command was interrupted and has already said so; the run ends with this exit status and
  // nothing more is printed.
  int exit_status = 0;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}
inline std::unexpected<Error> FailFatal(std::string message) {
  return std::unexpected(Error{std::move(message), true});
}
// Passes the error of a failed result up unchanged, whatever the value type: `if (!r) return Err(r);`.
template <class T>
std::unexpected<Error> Err(const Result<T>& r) {
  return std::unexpected(r.error());
}

}  // namespace kelvo
