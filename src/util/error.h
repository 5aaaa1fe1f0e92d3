#pragma once
// Errors are values carrying their full message text; Result<T> is the return type of anything that can fail.
#include <expected>
#include <string>
#include <utility>

namespace kelvo {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace kelvo
