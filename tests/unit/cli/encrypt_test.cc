/*
 * Runs EncryptValue over string streams with a random key: once decrypting what it wrote to
 * compare it with the first input line, once with an output stream that has already failed.
 */
#include "cli/encrypt.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvo::cli {
namespace {

TEST(EncryptValue, WritesTextThatDecryptsToTheFirstLine) {
  auto key = crypto::Key::Random().value();
  // Only the newline ends the value, so "pw\r\n" keeps its carriage return. The last input needs
  // its explicit length of 3, since a plain literal would end at the leading NUL.
  struct Case {
    std::string input, value;
  } cases[] = {{"pw\n", "pw"}, {"pw\r\n", "pw\r"}, {"pw", "pw"},
               {"", ""},       {"a\nb\n", "a"},    {std::string("\0x\n", 3), std::string("\0x", 2)}};
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    ASSERT_TRUE(EncryptValue(*key, in, -1, out));
    std::string text = out.str();
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(key->DecryptBytes(text.substr(0, text.size() - 1)).value(), c.value);
  }
}

TEST(EncryptValue, FailedWriteIsReported) {
  auto key = crypto::Key::Random().value();
  std::istringstream in("pw\n");
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  auto r = EncryptValue(*key, in, -1, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Encryption: Unexpected length. The output may be incomplete");
}

}  // namespace
}  // namespace kelvo::cli
