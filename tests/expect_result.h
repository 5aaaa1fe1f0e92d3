#pragma once
// Reading a result in a test without trusting it: the error of one that should have failed, the value of one
// that should have succeeded. The other outcome fails the test where it was read and gives an empty value,
// instead of reading a member the result does not hold, which ends the whole test executable.
#include <gtest/gtest.h>

#include <expected>

namespace kelvo::testing {

template <class T, class E>
E FailureOf(const std::expected<T, E>& r, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (r) {
    ADD_FAILURE_AT(file, line) << "expected an error; the result holds a value";
    return E{};
  }
  return r.error();
}

template <class T, class E>
const T& ValueOf(const std::expected<T, E>& r, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE()) {
  static const T empty{};
  if (!r) {
    ADD_FAILURE_AT(file, line) << "expected a value; the result holds an error";
    return empty;
  }
  return *r;
}

}  // namespace kelvo::testing
